#pragma once
// The OAuth 2 public client: endpoint discovery (protected-resource and
// authorization-server metadata), PKCE (S256), the browser authorization URL,
// the loopback redirect's request line, the code exchange, the refresh grant
// and the reading of token responses. Stateless: every operation is a
// function of its arguments, network operations go through the Http given.
//
// The PKCE verifier, the state, the authorization code and every token are
// secrets: nothing here prints them, and the error texts never carry them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quorvelin/http.hpp"
#include "quorvelin/tokens.hpp"
#include "quorvelin/url.hpp"

namespace quorvelin {

class DiscoverError {
 public:
  enum class Kind { ClerkNotConfigured, Unreachable };

  explicit DiscoverError(Kind kind) noexcept : kind_(kind) {}

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::string message() const;
  // The variant's name.
  [[nodiscard]] std::string debug() const;

  bool operator==(const DiscoverError&) const = default;

 private:
  Kind kind_;
};

class OAuthError {
 public:
  enum class Kind {
    Http,
    Denied,
    StateMismatch,
    MissingCode,
    Exchange,
    MissingRefreshToken,
    Refresh,
    InvalidEndpoint,
    Discover,
  };

  static OAuthError http(HttpError error) { return OAuthError{std::move(error)}; }
  static OAuthError discover(DiscoverError error) { return OAuthError{error}; }
  // `text` is the authorization server's error value.
  static OAuthError denied(std::string text) { return OAuthError{Kind::Denied, std::move(text)}; }
  static OAuthError state_mismatch() { return OAuthError{Kind::StateMismatch, {}}; }
  static OAuthError missing_code() { return OAuthError{Kind::MissingCode, {}}; }
  // `text` is the server's error code or the HTTP status in decimal.
  static OAuthError exchange(std::string text) {
    return OAuthError{Kind::Exchange, std::move(text)};
  }
  static OAuthError missing_refresh_token() { return OAuthError{Kind::MissingRefreshToken, {}}; }
  static OAuthError refresh(std::string text) { return OAuthError{Kind::Refresh, std::move(text)}; }
  static OAuthError invalid_endpoint() { return OAuthError{Kind::InvalidEndpoint, {}}; }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The carried text of Denied, Exchange and Refresh; empty for the others.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  [[nodiscard]] std::string message() const;
  // The variant's name, with the carried value for the variants that carry one.
  [[nodiscard]] std::string debug() const;
  // The underlying cause: the transport error of Http, the discovery error of
  // Discover; nothing for the others.
  [[nodiscard]] const std::optional<HttpError>& http_error() const noexcept { return http_; }
  [[nodiscard]] const std::optional<DiscoverError>& discover_error() const noexcept {
    return discover_;
  }

  bool operator==(const OAuthError&) const = default;

 private:
  OAuthError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  explicit OAuthError(HttpError error) : kind_(Kind::Http), http_(std::move(error)) {}
  explicit OAuthError(DiscoverError error) : kind_(Kind::Discover), discover_(error) {}

  Kind kind_;
  std::string text_;
  std::optional<HttpError> http_;
  std::optional<DiscoverError> discover_;
};

template <typename T>
using OAuthResult = std::expected<T, OAuthError>;

// The PKCE values of one sign-in attempt, all base64url without padding.
struct Pkce {
  std::string verifier;   // 32 random bytes, 43 characters
  std::string challenge;  // SHA-256 of the verifier, 43 characters
  std::string state;      // 16 random bytes, 22 characters

  bool operator==(const Pkce&) const = default;
};

// What the browser's redirect carried, percent-decoded.
struct Callback {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;

  bool operator==(const Callback&) const = default;
};

// The discovered resource and endpoints; the endpoints as the
// authorization-server document gives them.
struct AuthEndpoints {
  std::string resource;
  std::string authorization_endpoint;
  std::string token_endpoint;

  bool operator==(const AuthEndpoints&) const = default;
};

// What the authorization URL is made of; references owned by the caller.
struct AuthorizationRequest {
  const AuthEndpoints& endpoints;
  std::string_view client_id;
  std::string_view redirect_uri;
  const Pkce& pkce;
  std::string_view device_name;  // may be empty
};

namespace oauth {

inline constexpr std::string_view protected_resource_path =
    "/.well-known/oauth-protected-resource/api/mcp";
inline constexpr std::string_view authorization_server_path =
    "/.well-known/oauth-authorization-server";
inline constexpr std::string_view default_resource_path = "/api/mcp";
inline constexpr std::string_view scope = "openid profile email offline_access";
// The lifetime assumed when a token response names none.
inline constexpr std::uint64_t default_expires_in_ms = 3'600'000;

// Finds the resource and the two endpoints for `server_url` (normalised, no
// trailing "/"). Never fails on the protected-resource document; fails when
// no authorization-server document yields two http(s) endpoints.
std::expected<AuthEndpoints, DiscoverError> discover(Http& http, std::string_view server_url);

// A fresh verifier, challenge and state. Throws std::runtime_error (text
// beginning "rng") when the system's random source fails: nothing else is
// ever used in its place.
Pkce pkce();

// `n` bytes from the system's random source in base64url without "=";
// throws as pkce() does.
std::string random_b64(std::size_t n);

// base64url without "=" of arbitrary bytes.
std::string base64url(std::string_view bytes);

// The URL to open in the browser: the authorization endpoint with the
// sign-in's pairs appended to its query.
OAuthResult<std::string> authorization_url(const AuthorizationRequest& request);

// The Callback of a request line whose target is "/callback" (with or
// without a query); nothing for any other target or a line of one word.
std::optional<Callback> parse_callback_request_line(std::string_view line);

// The code, state and error of a query (the last occurrence of each wins).
Callback parse_callback_query(std::string_view query);

// Checks the callback (error, state, code, in that order, before anything is
// sent) and exchanges the code for tokens; a refresh token is required.
OAuthResult<OAuthTokens> exchange_code(Http& http, const AuthEndpoints& endpoints,
                                       std::string_view client_id, std::string_view redirect_uri,
                                       const Pkce& pkce, const Callback& callback,
                                       std::uint64_t now_ms);

// The refresh-token grant at the stored token endpoint. A reply without a
// refresh token keeps the stored one.
OAuthResult<OAuthTokens> refresh_tokens(Http& http, const OAuthTokens& tokens,
                                        std::uint64_t now_ms);

// Reads a token endpoint's reply into tokens.
OAuthResult<OAuthTokens> tokens_from_response(HttpResponse response, std::string_view client_id,
                                              std::string_view token_endpoint,
                                              std::string_view resource, std::uint64_t now_ms,
                                              bool refresh_token_required);

// True when a failed exchange or refresh means the grant is gone: the
// server answered 400 or 401, or named invalid_grant, invalid_token or
// unauthorized_client (ASCII case ignored). Never for a transport failure.
bool refresh_revokes_grant(const OAuthError& error);

// An absolute http or https URL with a host, or InvalidEndpoint.
OAuthResult<url::Url> parse_http_url(std::string_view text);

}  // namespace oauth
}  // namespace quorvelin
