#pragma once
// The OAuth token record, its stored JSON form, and the store it lives in.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvelin {

// What a successful sign-in yields. The texts are kept as they came.
struct OAuthTokens {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_at = 0;  // Unix milliseconds
  std::string client_id;
  std::string token_endpoint;
  std::string resource;

  bool operator==(const OAuthTokens&) const = default;
};

class TokenError {
 public:
  enum class Kind { Missing, InvalidJson, Store };

  static TokenError missing() { return TokenError{Kind::Missing, {}}; }
  static TokenError invalid_json() { return TokenError{Kind::InvalidJson, {}}; }
  // A failure of the backing storage or of the sealing, shown as its text alone.
  static TokenError store(std::string text) { return TokenError{Kind::Store, std::move(text)}; }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::string message() const;
  // The variant's name, with the carried text for Store: `Store("...")`.
  [[nodiscard]] std::string debug() const;

  bool operator==(const TokenError&) const = default;

 private:
  TokenError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <typename T>
using TokenResult = std::expected<T, TokenError>;

// Where the pairing keeps its tokens. Implementations are shared between
// threads (through a shared_ptr) and must be safe to call from several.
class TokenStore {
 public:
  virtual ~TokenStore() = default;

  // The stored tokens, or nothing when none are stored (not an error).
  virtual TokenResult<std::optional<OAuthTokens>> load() = 0;
  // Replaces whatever was stored.
  virtual TokenResult<void> save(const OAuthTokens& tokens) = 0;
  // Forgets the stored tokens; clearing an empty store succeeds.
  virtual TokenResult<void> clear() = 0;
};

namespace tokens {

// Compact JSON, keys in the order accessToken, refreshToken, expiresAt,
// clientId, tokenEndpoint, resource. Invalid UTF-8 in a field is replaced.
std::string to_json_text(const OAuthTokens& tokens);

// Reads the JSON form: one object with all six keys (other keys ignored, a
// repeated key refused), string texts and an unsigned 64-bit integer
// expiresAt. Every failure is TokenError::InvalidJson.
TokenResult<OAuthTokens> from_json_text(std::string_view json);

}  // namespace tokens
}  // namespace quorvelin
