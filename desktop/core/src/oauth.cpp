/*
 * Implements the OAuth client used for signing in: it finds a server's authorization and token
 * endpoints, builds the authorization URL with a PKCE challenge, reads the loopback callback's
 * request line, exchanges the code and refreshes tokens. Every server reply goes first through
 * read_document, which accepts only a JSON object with no repeated top-level key, and then through
 * a typed reader that refuses members of the wrong type. A sign-in runs pkce, authorization_url,
 * parse_callback_request_line and then exchange_code with the same Pkce; refresh_tokens later
 * needs only the stored OAuthTokens. Both token calls end in tokens_from_response, and failures
 * become DiscoverError or OAuthError, whose message() is user text and debug() a variant-style
 * name.
 */
#include "quorvelin/oauth.hpp"

#include <array>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include "quorvelin/text.hpp"

namespace quorvelin {

// User-facing text for each kind; the empty string after the switch is reached only for a value
// outside the enumerators.
std::string DiscoverError::message() const {
  switch (kind_) {
    case Kind::ClerkNotConfigured:
      return "Clerk is not configured on this server";
    case Kind::Unreachable:
      return "could not read the OAuth authorization-server document";
  }
  return {};
}

// Any kind other than ClerkNotConfigured prints as Unreachable.
std::string DiscoverError::debug() const {
  return kind_ == Kind::ClerkNotConfigured ? "ClerkNotConfigured" : "Unreachable";
}

// Http and Discover forward the wrapped error's own message and give empty text when none is held;
// Denied, Exchange and Refresh embed the stored text.
std::string OAuthError::message() const {
  switch (kind_) {
    case Kind::Http:
      return http_ ? http_->message() : std::string{};
    case Kind::Denied:
      return fmt::format("authorization failed: {}", text_);
    case Kind::StateMismatch:
      return "authorization state mismatch";
    case Kind::MissingCode:
      return "authorization returned no code";
    case Kind::Exchange:
      return fmt::format("token exchange failed ({})", text_);
    case Kind::MissingRefreshToken:
      return "token exchange returned no refresh_token (ask Clerk for offline_access)";
    case Kind::Refresh:
      return fmt::format("token refresh failed ({})", text_);
    case Kind::InvalidEndpoint:
      return "authorization server returned a non-http(s) endpoint";
    case Kind::Discover:
      return discover_ ? discover_->message() : std::string{};
  }
  return {};
}

std::string OAuthError::debug() const {
  // Dumps the text as a JSON string literal, so quotes and control characters are escaped and
  // invalid UTF-8 is replaced instead of throwing; for example a"b prints as "a\"b".
  const auto quoted = [](const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  switch (kind_) {
    case Kind::Http:
      return fmt::format("Http(Transport({}))", quoted(http_ ? http_->message() : ""));
    case Kind::Denied:
      return fmt::format("Denied({})", quoted(text_));
    case Kind::StateMismatch:
      return "StateMismatch";
    case Kind::MissingCode:
      return "MissingCode";
    case Kind::Exchange:
      return fmt::format("Exchange({})", quoted(text_));
    case Kind::MissingRefreshToken:
      return "MissingRefreshToken";
    case Kind::Refresh:
      return fmt::format("Refresh({})", quoted(text_));
    case Kind::InvalidEndpoint:
      return "InvalidEndpoint";
    case Kind::Discover:
      // The inner debug name is already a bare word and is not quoted, giving for example
      // Discover(Unreachable).
      return fmt::format("Discover({})", discover_ ? discover_->debug() : "");
  }
  return {};
}

namespace oauth {
namespace {

using nlohmann::json;

// Sent with the GET discovery requests; form_headers go with the POST token requests.
const std::array<HttpHeader, 1> json_accept{HttpHeader{"accept", "application/json"}};
const std::array<HttpHeader, 2> form_headers{
    HttpHeader{"content-type", "application/x-www-form-urlencoded"},
    HttpHeader{"accept", "application/json"}};

// One server document: a JSON object with no top-level member twice, and
// nothing but white space around it. Nothing when it is unreadable.
std::optional<json> read_document(std::string_view body) {
  bool duplicate = false;
  std::set<std::string> seen;
  // Runs for each parse event; only keys of the outermost object are recorded, and returning true
  // keeps every value in the result.
  const json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) {
      duplicate = duplicate || !seen.insert(parsed.get<std::string>()).second;
    }
    return true;
  };
  // With exceptions off, malformed text yields a discarded value rather than throwing.
  json document = json::parse(body, check, /*allow_exceptions=*/false);
  // A repeated top-level key refuses the whole document instead of letting one of its values be
  // picked.
  if (document.is_discarded() || duplicate || !document.is_object()) return std::nullopt;
  return document;
}

// Reads an optional text member: absent and null leave `out` empty; false
// when the member has another type.
bool text_member(const json& document, const char* name, std::optional<std::string>& out) {
  // Absent and null are both accepted and leave out untouched, so callers can tell them apart from
  // a wrong type only by the false return.
  const auto it = document.find(name);
  if (it == document.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Fields of the protected-resource metadata; an empty optional means the member was absent or
// null.
struct ProtectedResource {
  std::optional<std::string> resource;
  std::optional<std::vector<std::string>> authorization_servers;
};

// One non-text entry in authorization_servers refuses the whole document, as does a non-text
// resource.
std::optional<ProtectedResource> read_protected_resource(std::string_view body) {
  const auto document = read_document(body);
  if (!document) return std::nullopt;
  ProtectedResource out;
  if (!text_member(*document, "resource", out.resource)) return std::nullopt;
  const auto it = document->find("authorization_servers");
  if (it != document->end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    std::vector<std::string> servers;
    for (const auto& item : *it) {
      if (!item.is_string()) return std::nullopt;
      servers.push_back(item.get<std::string>());
    }
    out.authorization_servers = std::move(servers);
  }
  return out;
}

struct AuthServer {
  std::optional<std::string> authorization_endpoint;
  std::optional<std::string> token_endpoint;
};

// Both endpoints may be absent here; discover skips a document that lacks either one.
std::optional<AuthServer> read_auth_server(std::string_view body) {
  const auto document = read_document(body);
  if (!document) return std::nullopt;
  AuthServer out;
  if (!text_member(*document, "authorization_endpoint", out.authorization_endpoint) ||
      !text_member(*document, "token_endpoint", out.token_endpoint)) {
    return std::nullopt;
  }
  return out;
}

struct TokenResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> error;
};

// A wrong-typed access_token, refresh_token or error makes the reply unreadable, which
// tokens_from_response reports as an Exchange error carrying only the HTTP status.
std::optional<TokenResponse> read_token_response(std::string_view body) {
  const auto document = read_document(body);
  if (!document) return std::nullopt;
  TokenResponse out;
  if (!text_member(*document, "access_token", out.access_token) ||
      !text_member(*document, "refresh_token", out.refresh_token) ||
      !text_member(*document, "error", out.error)) {
    return std::nullopt;
  }
  const auto it = document->find("expires_in");
  if (it != document->end() && !it->is_null()) {
    // Whole numbers only: a fraction, an exponent or a sign makes it unreadable
    // ("-0" aside, which is zero).
    if (it->is_number_unsigned()) {
      out.expires_in = it->get<std::uint64_t>();
    } else if (it->is_number_integer() && it->get<std::int64_t>() == 0) {
      out.expires_in = 0;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Adds without wrapping around: a sum past the largest value stays there.
std::uint64_t saturating_expiry(std::uint64_t now_ms, std::uint64_t expires_in_s) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  if (expires_in_s > max / 1000) return max;
  const std::uint64_t ms = expires_in_s * 1000;
  return ms > max - now_ms ? max : now_ms + ms;
}

// Only A to Z change; bytes at or above 0x80 pass through, so UTF-8 sequences are never altered.
char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The whitespace-separated words of a line, as Unicode White_Space splits
// them; only the first `limit` are collected.
std::vector<std::string_view> first_words(std::string_view line, std::size_t limit) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  std::size_t i = 0;
  while (i < line.size() && words.size() < limit) {
    // Decode one code point (the line is valid UTF-8; a stray byte counts as
    // a character that is not white space).
    const auto lead = static_cast<unsigned char>(line[i]);
    std::size_t length = 1;
    char32_t cp = lead;
    if (lead >= 0xC0) {
      // The sequence length comes from the lead byte alone, and one that would run past the end is
      // treated as a single byte; continuation bytes are not checked.
      length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      if (i + length > line.size()) length = 1;
      // Keeps the lead byte's payload bits, 0x1F for two bytes, 0x0F for three and 0x07 for four;
      // for example C2 A0 gives 0x02, then (0x02 << 6) | 0x20 = 0xA0, which is white space.
      cp = lead & (0x7Fu >> length);
      for (std::size_t k = 1; k < length; ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3Fu);
      }
    }
    const bool space = text::is_unicode_space(cp);
    if (space && start != std::string_view::npos) {
      words.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += length;
  }
  // Adds a word that runs to the end of the line, unless the limit is already met.
  if (start != std::string_view::npos && words.size() < limit) words.push_back(line.substr(start));
  return words;
}

// Exact comparison of two secrets in time that does not depend on where
// they differ.
bool same_secret(std::string_view a, std::string_view b) noexcept {
  // Lengths are compared in ordinary time; only the contents are compared in constant time, and
  // two empty texts are equal without calling CRYPTO_memcmp.
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Takes the earliest queued OpenSSL error for the message and clears the rest of the queue, so a
// later check does not see stale errors.
[[noreturn]] void random_source_failed() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::array<char, 256> detail{};
  if (code != 0) ERR_error_string_n(code, detail.data(), detail.size());
  throw std::runtime_error(fmt::format("rng: the system random source failed{}{}",
                                       code != 0 ? ": " : "", detail.data()));
}

}  // namespace

// EVP_EncodeBlock writes 4 characters per 3 bytes with '=' padding plus a terminating NUL, hence
// the extra byte; the result is cut to the written length, stripped of padding and mapped to the
// URL alphabet, so 32 bytes give 44 characters and then 43.
std::string base64url(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// A count that does not fit RAND_bytes' int parameter is reported as a source failure; zero gives
// an empty result without calling it. The raw bytes are wiped once encoded.
std::string random_b64(std::size_t n) {
  std::string bytes(n, '\0');
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      (n > 0 &&
       RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)) {
    random_source_failed();
  }
  std::string encoded = base64url(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return encoded;
}

// The verifier is 43 characters from 32 random bytes; the challenge is the base64url SHA-256
// digest of the verifier's text, matching the S256 method sent by authorization_url; the state is
// 22 characters from 16 bytes.
Pkce pkce() {
  Pkce out;
  out.verifier = random_b64(32);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(out.verifier.data(), out.verifier.size(), digest.data(), &length, EVP_sha256(),
                 nullptr) != 1) {
    throw std::runtime_error("sha256: the digest of the PKCE verifier failed");
  }
  out.challenge = base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
  out.state = random_b64(16);
  return out;
}

// Text that url::parse refuses, or a URL with an empty host, becomes InvalidEndpoint.
OAuthResult<url::Url> parse_http_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed || parsed->host.empty()) return std::unexpected(OAuthError::invalid_endpoint());
  return std::move(*parsed);
}

// The protected-resource lookup is best effort: a failed request, a non-200 status or an
// unreadable body leaves the default resource and no second candidate. The server's own
// authorization-server document is tried first, then the one under the first listed server, and
// the first 200 reply with two parseable endpoints wins.
std::expected<AuthEndpoints, DiscoverError> discover(Http& http, std::string_view server_url) {
  std::string resource = fmt::format("{}{}", server_url, default_resource_path);
  std::vector<std::string> servers;

  const auto metadata = http.request(
      "GET", fmt::format("{}{}", server_url, protected_resource_path), json_accept, std::nullopt);
  if (metadata && metadata->status == 200) {
    if (auto document = read_protected_resource(metadata->body)) {
      // An empty resource text keeps the default built from server_url.
      if (document->resource && !document->resource->empty()) resource = *document->resource;
      if (document->authorization_servers) servers = std::move(*document->authorization_servers);
    }
  }

  std::vector<std::string> candidates{fmt::format("{}{}", server_url, authorization_server_path)};
  if (!servers.empty()) {
    candidates.push_back(fmt::format("{}{}", url::strip_trailing_slashes(servers.front()),
                                     authorization_server_path));
  }

  // Status of the last candidate that answered at all; a transport failure does not overwrite it.
  // For example 503 then a failed request gives ClerkNotConfigured, while 503 then 404 gives
  // Unreachable.
  std::optional<std::uint16_t> last_status;
  for (const auto& candidate : candidates) {
    const auto response = http.request("GET", candidate, json_accept, std::nullopt);
    if (!response) continue;
    last_status = response->status;
    if (response->status != 200) continue;
    const auto document = read_auth_server(response->body);
    if (!document || !document->authorization_endpoint || !document->token_endpoint) continue;
    if (!parse_http_url(*document->authorization_endpoint) ||
        !parse_http_url(*document->token_endpoint)) {
      continue;
    }
    return AuthEndpoints{std::move(resource), *document->authorization_endpoint,
                         *document->token_endpoint};
  }
  return std::unexpected(DiscoverError(last_status == 503 ? DiscoverError::Kind::ClerkNotConfigured
                                                          : DiscoverError::Kind::Unreachable));
}

// The endpoint is parsed again here, so a non-parseable one fails with InvalidEndpoint before any
// query is built; device_name is added only when non-empty.
OAuthResult<std::string> authorization_url(const AuthorizationRequest& request) {
  auto endpoint = parse_http_url(request.endpoints.authorization_endpoint);
  if (!endpoint) return std::unexpected(endpoint.error());
  std::vector<url::FormPair> pairs{
      {"client_id", std::string(request.client_id)},
      {"redirect_uri", std::string(request.redirect_uri)},
      {"response_type", "code"},
      {"scope", std::string(scope)},
      {"code_challenge", request.pkce.challenge},
      {"code_challenge_method", "S256"},
      {"state", request.pkce.state},
      {"resource", request.endpoints.resource},
  };
  if (!request.device_name.empty()) {
    pairs.emplace_back("device_name", std::string(request.device_name));
  }
  url::append_query_pairs(*endpoint, pairs);
  return endpoint->href();
}

// Names other than code, state and error are ignored, and a repeated name keeps its last value.
Callback parse_callback_query(std::string_view query) {
  Callback out;
  for (auto& [name, value] : url::form_decode(query)) {
    if (name == "code") {
      out.code = std::move(value);
    } else if (name == "state") {
      out.state = std::move(value);
    } else if (name == "error") {
      out.error = std::move(value);
    }
  }
  return out;
}

// The second word is the request target; its path must be exactly /callback. A target with no
// query gives an empty Callback, which exchange_code then refuses as a state mismatch.
std::optional<Callback> parse_callback_request_line(std::string_view line) {
  const auto words = first_words(line, 2);
  if (words.size() < 2) return std::nullopt;
  const std::string_view target = words[1];
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) {
    if (target != "/callback") return std::nullopt;
    return Callback{};
  }
  if (target.substr(0, question) != "/callback") return std::nullopt;
  return parse_callback_query(target.substr(question + 1));
}

OAuthResult<OAuthTokens> exchange_code(Http& http, const AuthEndpoints& endpoints,
                                       std::string_view client_id, std::string_view redirect_uri,
                                       const Pkce& pkce, const Callback& callback,
                                       std::uint64_t now_ms) {
  // Checks run in this order, so a callback carrying error is Denied even when its state is
  // missing or wrong.
  if (callback.error) return std::unexpected(OAuthError::denied(*callback.error));
  if (!callback.state || !same_secret(*callback.state, pkce.state)) {
    return std::unexpected(OAuthError::state_mismatch());
  }
  if (!callback.code) return std::unexpected(OAuthError::missing_code());

  const std::vector<url::FormPair> form{
      {"grant_type", "authorization_code"},
      {"code", *callback.code},
      {"redirect_uri", std::string(redirect_uri)},
      {"client_id", std::string(client_id)},
      {"code_verifier", pkce.verifier},
      {"resource", endpoints.resource},
  };
  const std::string body = url::form_encode(form);
  auto response = http.request("POST", endpoints.token_endpoint, form_headers, body);
  if (!response) return std::unexpected(OAuthError::http(std::move(response.error())));
  // The first exchange must return a refresh token; refresh_tokens relaxes this.
  return tokens_from_response(std::move(*response), client_id, endpoints.token_endpoint,
                              endpoints.resource, now_ms, /*refresh_token_required=*/true);
}

// Reuses the client id, token endpoint and resource stored with the tokens, so no new discovery is
// needed.
OAuthResult<OAuthTokens> refresh_tokens(Http& http, const OAuthTokens& tokens,
                                        std::uint64_t now_ms) {
  const std::vector<url::FormPair> form{
      {"grant_type", "refresh_token"},
      {"refresh_token", tokens.refresh_token},
      {"client_id", tokens.client_id},
      {"resource", tokens.resource},
  };
  const std::string body = url::form_encode(form);
  auto response = http.request("POST", tokens.token_endpoint, form_headers, body);
  if (!response) return std::unexpected(OAuthError::http(std::move(response.error())));
  auto fresh = tokens_from_response(std::move(*response), tokens.client_id, tokens.token_endpoint,
                                    tokens.resource, now_ms, /*refresh_token_required=*/false);
  if (!fresh) {
    // Exchange failures are renamed Refresh with the same text, which refresh_revokes_grant still
    // accepts; other kinds pass through unchanged.
    if (fresh.error().kind() == OAuthError::Kind::Exchange) {
      return std::unexpected(OAuthError::refresh(fresh.error().text()));
    }
    return std::unexpected(fresh.error());
  }
  // A reply without a new refresh token keeps the previous one.
  if (fresh->refresh_token.empty()) fresh->refresh_token = tokens.refresh_token;
  return fresh;
}

// Success needs status 200 and a text access_token; a 200 without one falls through to the error
// path. An unreadable body, or an error reply without error text, becomes Exchange carrying the
// status, such as "500".
OAuthResult<OAuthTokens> tokens_from_response(HttpResponse response, std::string_view client_id,
                                              std::string_view token_endpoint,
                                              std::string_view resource, std::uint64_t now_ms,
                                              bool refresh_token_required) {
  const std::string status = std::to_string(response.status);
  auto reply = read_token_response(response.body);
  if (!reply) return std::unexpected(OAuthError::exchange(status));

  if (response.status == 200 && reply->access_token) {
    std::string refresh_token;
    // An empty refresh_token counts as absent.
    if (reply->refresh_token && !reply->refresh_token->empty()) {
      refresh_token = std::move(*reply->refresh_token);
    } else if (refresh_token_required) {
      return std::unexpected(OAuthError::missing_refresh_token());
    }
    // expires_in is in seconds; without it the default applies, losing any part of
    // default_expires_in_ms below a whole second.
    const std::uint64_t expires_at = reply->expires_in
                                         ? saturating_expiry(now_ms, *reply->expires_in)
                                         : saturating_expiry(now_ms, default_expires_in_ms / 1000);
    return OAuthTokens{
        std::move(*reply->access_token), std::move(refresh_token),    expires_at,
        std::string(client_id),          std::string(token_endpoint), std::string(resource)};
  }
  if (reply->error && !reply->error->empty()) {
    return std::unexpected(OAuthError::exchange(std::move(*reply->error)));
  }
  return std::unexpected(OAuthError::exchange(status));
}

// The text compared is what tokens_from_response stored, either a status number or an OAuth error
// code; case is ignored, so Refresh("Invalid_Grant") is true while Exchange("500") and every Http
// error are false.
bool refresh_revokes_grant(const OAuthError& error) {
  if (error.kind() != OAuthError::Kind::Exchange && error.kind() != OAuthError::Kind::Refresh) {
    return false;
  }
  std::string lowered = error.text();
  for (char& c : lowered) c = ascii_lower(c);
  return lowered == "400" || lowered == "401" || lowered == "invalid_grant" ||
         lowered == "invalid_token" || lowered == "unauthorized_client";
}

}  // namespace oauth
}  // namespace quorvelin
