#pragma once
// Names parameterised test cases after the `label` of their parameter, with
// every character GoogleTest does not allow in a name turned into '_'.

#include <gtest/gtest.h>

#include <string>

namespace quorvelin::test {

struct LabelName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& param_info) const {
    std::string name;
    for (const char* p = param_info.param.label; *p != '\0'; ++p) {
      const char ch = *p;
      const bool alnum =
          (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
      name += alnum ? ch : '_';
    }
    return name;
  }
};

}  // namespace quorvelin::test
