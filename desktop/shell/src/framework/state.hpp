#pragma once
// The state registry: at most one shared value per type, registered once and
// looked up by type from any thread for the life of the application.

#include <cxxabi.h>

#include <any>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "framework/error.hpp"

namespace quorvelin::framework {

class StateRegistry {
 public:
  // Registers `value` under its type; false (and nothing changes) when a value
  // of that type is registered already.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered value of type T, or null.
  template <typename T>
  [[nodiscard]] std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(std::type_index(typeid(T)));
    if (found == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(found->second);
  }

  // The registered value of type T, or the error that it is not managed.
  template <typename T>
  [[nodiscard]] Result<std::shared_ptr<T>> get() const {
    if (auto value = try_get<T>()) return value;
    return fail(FrameworkError::Kind::StateNotManaged, readable_name(typeid(T).name()));
  }

 private:
  static std::string readable_name(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
  }

  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> values_;
};

}  // namespace quorvelin::framework
