// The token record's JSON form, read from the opened token file.
//
// Whatever the reader accepts must come back the same through the writer.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "quorvelin/tokens.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorvelin::TokenError;
  const std::string_view input = quorvelin::fuzz::as_text(data, size);
  const auto tokens = quorvelin::tokens::from_json_text(input);
  if (!tokens) {
    QV_FUZZ_CHECK(tokens.error().kind() == TokenError::Kind::InvalidJson,
                  "every refusal is InvalidJson");
    return 0;
  }
  const std::string written = quorvelin::tokens::to_json_text(*tokens);
  const auto again = quorvelin::tokens::from_json_text(written);
  QV_FUZZ_CHECK(again.has_value(), "the writer's text reads back");
  QV_FUZZ_CHECK(*again == *tokens, "the writer's text reads back as the same tokens");
  return 0;
}
