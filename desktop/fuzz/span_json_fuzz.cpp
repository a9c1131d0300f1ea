// The span reader: JSON text from the store and from the page.
//
// Whatever it accepts must come back the same through the writer; nothing
// may throw out of it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "quorvelin/span.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = quorvelin::fuzz::as_text(data, size);
  const auto span = quorvelin::span::from_json_text(input);
  if (!span) {
    QV_FUZZ_CHECK(!span.error().empty(), "a refusal says why");
    return 0;
  }
  const std::string written = quorvelin::span::to_json_text(*span);
  const auto again = quorvelin::span::from_json_text(written);
  QV_FUZZ_CHECK(again.has_value(), "the writer's text reads back");
  QV_FUZZ_CHECK(*again == *span, "the writer's text reads back as the same span");
  return 0;
}
