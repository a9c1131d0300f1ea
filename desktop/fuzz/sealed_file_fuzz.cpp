// The sealed token file and the sealing key's text, both read from outside.
//
// The first byte picks what the rest is:
//   0  a key (32 bytes) and a sealed value to open with it;
//   1  a mask XORed into a value sealed here, extra bytes appended: any
//      change must be refused, no change must open to the plaintext;
//   2  the same with the sealed value cut short first (length from the
//      second byte): always refused.
// The whole input is also read as the key's base64 text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_check.hpp"
#include "quorvelin/secret.hpp"
#include "quorvelin/text.hpp"

namespace {

namespace secret = quorvelin::secret;
using quorvelin::TokenError;

constexpr secret::Key fixed_key = {
    0x51, 0x76, 0x2d, 0x66, 0x75, 0x7a, 0x7a, 0x2d, 0x6b, 0x65, 0x79, 0x00, 0x01,
    0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e,
    0x0f, 0x10, 0x11, 0x12, 0x13, 0x14,
};

const std::string& plaintext() {
  static const std::string text =
      R"({"accessToken":"fuzz-access","refreshToken":"fuzz-refresh","expiresAt":1700000000000,)"
      R"("clientId":"qvDesktopClientA","tokenEndpoint":"https://quorvelin.io/oauth/token",)"
      R"("resource":"https://quorvelin.io/api"})";
  return text;
}

const secret::Bytes& sealed_plaintext() {
  static const secret::Bytes sealed = [] {
    const std::string& text = plaintext();
    auto result = secret::seal(
        fixed_key, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    QV_FUZZ_CHECK(result.has_value(), "sealing works");
    return *result;
  }();
  return sealed;
}

void expect_refused(const quorvelin::TokenResult<secret::Bytes>& opened, const char* what) {
  QV_FUZZ_CHECK(!opened.has_value(), what);
  QV_FUZZ_CHECK(opened.error().kind() == TokenError::Kind::InvalidJson,
                "an unreadable sealed value is InvalidJson");
}

void open_with_own_key(std::span<const std::uint8_t> rest) {
  secret::Key key{};
  const std::size_t key_bytes = std::min(rest.size(), key.size());
  std::copy_n(rest.begin(), key_bytes, key.begin());
  const auto opened = secret::open(key, rest.subspan(key_bytes));
  if (!opened) {
    QV_FUZZ_CHECK(opened.error().kind() == TokenError::Kind::InvalidJson,
                  "an unreadable sealed value is InvalidJson");
    return;
  }
  // Whatever opens was sealed whole: nonce, ciphertext and tag around it.
  QV_FUZZ_CHECK(rest.size() - key_bytes == opened->size() + secret::overhead,
                "an opened value is the sealed length less the overhead");
}

void open_tampered(std::span<const std::uint8_t> mask, std::size_t keep) {
  secret::Bytes sealed = sealed_plaintext();
  const bool cut = keep < sealed.size();
  sealed.resize(std::min(keep, sealed.size()));
  bool changed = cut;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (i < sealed.size()) {
      sealed[i] ^= mask[i];
      changed = changed || mask[i] != 0;
    } else {
      sealed.push_back(mask[i]);
      changed = true;
    }
  }
  const auto opened = secret::open(fixed_key, sealed);
  if (changed) {
    expect_refused(opened, "a tampered sealed value never opens");
    return;
  }
  QV_FUZZ_CHECK(opened.has_value(), "the untouched sealed value opens");
  QV_FUZZ_CHECK(std::string(opened->begin(), opened->end()) == plaintext(),
                "the untouched sealed value opens to its plaintext");
}

void read_key_text(std::string_view text) {
  const auto key = secret::decode_key(text);
  if (!key) {
    QV_FUZZ_CHECK(key.error().kind() == TokenError::Kind::InvalidJson,
                  "a key text that is not a key is InvalidJson");
    return;
  }
  // Only the canonical text of a key is accepted.
  QV_FUZZ_CHECK(secret::encode_key(*key) == quorvelin::text::trim(text),
                "an accepted key text is the canonical text of its key");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_key_text(quorvelin::fuzz::as_text(data, size));
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      open_with_own_key(rest);
      break;
    case 1:
      open_tampered(rest, sealed_plaintext().size());
      break;
    default:
      if (rest.empty()) break;
      open_tampered(rest.subspan(1), rest[0]);
      break;
  }
  return 0;
}
