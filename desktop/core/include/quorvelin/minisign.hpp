#pragma once
// minisign public keys and signatures, read from their text forms and checked
// with Ed25519: the plain form ("Ed", the signature covers the file itself)
// and the prehashed form ("ED", the signature covers the file's BLAKE2b-512
// digest). Every signature also carries a trusted comment, covered together
// with the signature by a second, global signature.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvelin {

class MinisignError {
 public:
  enum class Kind {
    InvalidPublicKey,   // the key text is not a minisign public key
    InvalidSignature,   // the signature text is not a minisign signature
    UnknownAlgorithm,   // neither "Ed" nor "ED"
    KeyMismatch,        // signed with a key of another id
    BadSignature,       // the signature does not cover these bytes
    BadTrustedComment,  // the global signature does not cover the trusted comment
    VersionNotSigned,   // the trusted comment has no version field
    VersionMismatch,    // the trusted comment names another version
  };

  explicit MinisignError(Kind kind, std::string detail = {})
      : kind_(kind), detail_(std::move(detail)) {}

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::string message() const;

  bool operator==(const MinisignError&) const = default;

 private:
  Kind kind_;
  std::string detail_;  // VersionMismatch: "{signed}, not {offered}"
};

template <typename T>
using MinisignResult = std::expected<T, MinisignError>;

namespace minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the plain "Ed" form
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The two-line key file: "untrusted comment: …", then the base64 key line.
MinisignResult<PublicKey> read_public_key(std::string_view text);
// The key file's text as one line of standard base64 (how builds carry it).
MinisignResult<PublicKey> decode_public_key(std::string_view base64);

// The four-line signature file: untrusted comment, signature line, trusted
// comment, global signature line.
MinisignResult<Signature> read_signature(std::string_view text);
// The signature file's text as one line of standard base64 (how release
// manifests carry it).
MinisignResult<Signature> decode_signature(std::string_view base64);

// Checks that `signature` was made by `key` over `message`, and that the
// trusted comment is the one that was signed with it.
MinisignResult<void> verify(const PublicKey& key, const Signature& signature,
                            std::span<const std::uint8_t> message);

// The value of the first tab-separated "version:" field of a trusted comment.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// Checks that the (verified) trusted comment names exactly `version`.
MinisignResult<void> require_version(const Signature& signature, std::string_view version);

}  // namespace minisign
}  // namespace quorvelin
