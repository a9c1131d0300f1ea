// The minisign readers: key files and signature files come with updates, so
// their text is outside input until a signature checks out.
//
// A signature read from the input names the version of its trusted comment;
// requiring that very version must pass, and a signature made of the input's
// bytes must never verify against a key made of them too.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_check.hpp"
#include "quorvelin/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace minisign = quorvelin::minisign;
  const std::string_view input = quorvelin::fuzz::as_text(data, size);
  const auto key = minisign::read_public_key(input);
  const auto decoded_key = minisign::decode_public_key(input);
  for (const auto& read : {minisign::read_signature(input), minisign::decode_signature(input)}) {
    if (!read) continue;
    if (const auto version = minisign::signed_version(read->trusted_comment)) {
      QV_FUZZ_CHECK_ABOUT(minisign::require_version(*read, *version).has_value(),
                          "the signed version is the one required", read->trusted_comment);
    }
    const std::span<const std::uint8_t> message(data, size);
    for (const auto* candidate : {&key, &decoded_key}) {
      if (!*candidate) continue;
      QV_FUZZ_CHECK(!minisign::verify(**candidate, *read, message).has_value(),
                    "no signature made of the input verifies");
    }
  }
  return 0;
}
