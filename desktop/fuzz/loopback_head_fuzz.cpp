// The loopback listener's request head: whatever a local program sends to
// the sign-in port.
//
// A head that gives a callback carries a code, a state or an error, each
// valid UTF-8 (the bytes are replaced before the line is read).

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "quorvelin/loopback.hpp"
#include "quorvelin/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view head = quorvelin::fuzz::as_text(data, size);
  const auto callback = quorvelin::loopback::read_callback(head);
  if (!callback) return 0;
  QV_FUZZ_CHECK(callback->code || callback->state || callback->error,
                "a callback carries something");
  for (const auto* part : {&callback->code, &callback->state, &callback->error}) {
    if (*part) {
      QV_FUZZ_CHECK_ABOUT(quorvelin::text::to_valid_utf8(**part) == **part,
                          "every part is valid UTF-8", **part);
    }
  }
  return 0;
}
