/*
 * Parses and checks minisign public keys and signatures with libsodium. Keys and signatures are
 * read from their text form, or from base64 of that text. They are split into lines, and each
 * base64 payload is checked for its algorithm tag and fixed length. verify checks the key id, then
 * the Ed25519 signature over the message or its BLAKE2b hash, then a second signature over the
 * first signature plus the trusted comment. signed_version and require_version find a
 * tab-separated "version:" field in the trusted comment and compare it with an expected version.
 */
#include "quorvelin/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace quorvelin {

std::string MinisignError::message() const {
  switch (kind_) {
    case Kind::InvalidPublicKey:
      return "the updater's public key is not a minisign public key";
    case Kind::InvalidSignature:
      return "the update signature is not a minisign signature";
    case Kind::UnknownAlgorithm:
      return "the update signature uses an unknown algorithm";
    case Kind::KeyMismatch:
      return "the update was signed with another key";
    case Kind::BadSignature:
      return "the update signature does not match the package";
    case Kind::BadTrustedComment:
      return "the trusted comment of the update signature does not verify";
    case Kind::VersionNotSigned:
      return "The update signature does not specify the version it was signed for, which "
             "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
             "`requireSignedVersion`.";
    case Kind::VersionMismatch:
      return fmt::format("the update signature was made for version {}", detail_);
  }
  // Reached only when kind_ holds a value outside the listed kinds.
  return "minisign error";
}

namespace minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// Two algorithm bytes, an 8-byte key id and a 32-byte Ed25519 key, 42 bytes in all.
constexpr std::size_t key_line_bytes = 2 + 8 + 32;
// Two algorithm bytes, an 8-byte key id and a 64-byte signature, 74 bytes in all.
constexpr std::size_t signature_line_bytes = 2 + 8 + 64;

void init_sodium_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Aborts the process, since no check can run without the library.
    if (sodium_init() < 0) std::abort();  // no safe way on without a working library
  });
}

// Strict standard base64 with padding: no white space, no stray bits.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  init_sodium_once();
  // Sized for the largest possible output, 3 bytes for every 4 characters, plus 3 spare bytes. A
  // 56-character key line gets a 45-byte buffer and decodes to 42 bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // With no ignore set, any white space stops decoding. Requiring `end` to reach the end of the
  // text rejects trailing characters.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a small text file: "\n" or "\r\n" endings, empty lines at the
// end dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // With no LF left, npos makes the rest of the text the last line.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes,
               std::size_t offset) {
  // Assumes `bytes` holds at least offset + N bytes. The readers check exact lengths before
  // calling.
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

bool ed25519_verify(const std::array<std::uint8_t, 64>& signature,
                    std::span<const std::uint8_t> message,
                    const std::array<std::uint8_t, 32>& key) {
  init_sodium_once();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.data()) == 0;
}

}  // namespace

MinisignResult<PublicKey> read_public_key(std::string_view text) {
  const MinisignError invalid(MinisignError::Kind::InvalidPublicKey);
  const auto lines = lines_of(text);
  // Exactly two lines are required, the untrusted comment and the key.
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) return std::unexpected(invalid);
  const auto bytes = decode_base64(lines[1]);
  // The "Ed" tag marks an Ed25519 key; any other tag is rejected as an invalid key.
  if (!bytes || bytes->size() != key_line_bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(invalid);
  }
  PublicKey key;
  copy_into(key.key_id, *bytes, 2);
  copy_into(key.key, *bytes, 10);
  return key;
}

// Takes the whole key file encoded in base64, decodes it to text and parses that text.
MinisignResult<PublicKey> decode_public_key(std::string_view base64) {
  const auto text = decode_base64(base64);
  if (!text) return std::unexpected(MinisignError(MinisignError::Kind::InvalidPublicKey));
  return read_public_key(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

MinisignResult<Signature> read_signature(std::string_view text) {
  const MinisignError invalid(MinisignError::Kind::InvalidSignature);
  const auto lines = lines_of(text);
  // Exactly four lines are required, in this order: untrusted comment, signature, trusted comment,
  // global signature.
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix)) {
    return std::unexpected(invalid);
  }
  const auto main_line = decode_base64(lines[1]);
  const auto global_line = decode_base64(lines[3]);
  if (!main_line || main_line->size() != signature_line_bytes || !global_line ||
      global_line->size() != 64) {
    return std::unexpected(invalid);
  }
  Signature signature;
  const char a = static_cast<char>((*main_line)[0]);
  const char b = static_cast<char>((*main_line)[1]);
  // "ED" means the signature covers a hash of the message, and "Ed" means it covers the message
  // itself.
  if (a == 'E' && b == 'D') {
    signature.prehashed = true;
  } else if (a == 'E' && b == 'd') {
    signature.prehashed = false;
  } else {
    return std::unexpected(MinisignError(MinisignError::Kind::UnknownAlgorithm));
  }
  copy_into(signature.key_id, *main_line, 2);
  copy_into(signature.signature, *main_line, 10);
  // The text after the prefix is kept unchanged, because the global signature covers exactly these
  // bytes.
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_into(signature.global_signature, *global_line, 0);
  return signature;
}

MinisignResult<Signature> decode_signature(std::string_view base64) {
  const auto text = decode_base64(base64);
  if (!text) return std::unexpected(MinisignError(MinisignError::Kind::InvalidSignature));
  return read_signature(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
}

MinisignResult<void> verify(const PublicKey& key, const Signature& signature,
                            std::span<const std::uint8_t> message) {
  // A different key id fails with KeyMismatch before any signature is checked.
  if (signature.key_id != key.key_id) {
    return std::unexpected(MinisignError(MinisignError::Kind::KeyMismatch));
  }
  bool valid = false;
  if (signature.prehashed) {
    init_sodium_once();
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    // An unkeyed hash of crypto_generichash_BYTES_MAX (64) bytes; that digest is what gets
    // verified.
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    valid = ed25519_verify(signature.signature, digest, key.key);
  } else {
    valid = ed25519_verify(signature.signature, message, key.key);
  }
  if (!valid) return std::unexpected(MinisignError(MinisignError::Kind::BadSignature));

  // The global signature covers the 64 raw signature bytes followed by the trusted comment, so an
  // edited comment fails even when the message signature holds.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(signature.global_signature, global, key.key)) {
    return std::unexpected(MinisignError(MinisignError::Kind::BadTrustedComment));
  }
  return {};
}

// Fields are split on tabs, and the first field that starts with "version:" wins. Its value is
// returned untrimmed: "timestamp:1\tfile:x\tversion:2.0" gives "2.0".
std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view field = "version:";
  while (true) {
    const std::size_t tab = trusted_comment.find('\t');
    const std::string_view part = trusted_comment.substr(0, tab);
    if (part.starts_with(field)) return part.substr(field.size());
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

MinisignResult<void> require_version(const Signature& signature, std::string_view version) {
  const auto named = signed_version(signature.trusted_comment);
  if (!named) return std::unexpected(MinisignError(MinisignError::Kind::VersionNotSigned));
  // The comparison is exact, so "v2.0" does not match "2.0".
  if (*named != version) {
    return std::unexpected(MinisignError(MinisignError::Kind::VersionMismatch,
                                         fmt::format("{}, not {}", *named, version)));
  }
  return {};
}

}  // namespace minisign
}  // namespace quorvelin
