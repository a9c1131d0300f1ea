/*
 * Stores and restores OAuth token sets as a JSON object with six fixed keys. to_json_text writes
 * those keys in a fixed order. from_json_text streams the text through TokensReader, a SAX handler
 * that accepts a single top-level object in which each of the six keys appears exactly once with
 * the right type, unknown keys hold anything, and no key name repeats. TokenError supplies
 * user-facing and debug texts for the failure kinds.
 */
#include "quorvelin/tokens.hpp"

#include <array>
#include <cstddef>
#include <set>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvelin {
namespace {

using nlohmann::json;

// Each enumerator indexes keys and found_; field_count doubles as TokensReader's marker for no key
// awaiting a value.
enum Field : std::size_t {
  access_token,
  refresh_token,
  expires_at,
  client_id,
  token_endpoint,
  resource,
  field_count,
};

constexpr std::array<std::string_view, field_count> keys = {
    "accessToken", "refreshToken", "expiresAt", "clientId", "tokenEndpoint", "resource"};

// Reads the one top-level object event by event, so a repeated key and the
// exact kind of each number are seen before nlohmann folds them away.
class TokensReader final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return scalar(false); }
  bool boolean(bool) override { return scalar(false); }
  // Integers arriving here are negative, and no key accepts them.
  bool number_integer(number_integer_t) override { return scalar(false); }  // negative
  bool number_unsigned(number_unsigned_t value) override {
    // expiresAt must be a non-negative integer; floats such as 1.0 arrive through number_float and
    // are refused.
    if (depth_ == 1 && pending_ == expires_at) out_.expires_at = value;
    return scalar(pending_ == expires_at);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(false); }
  bool string(string_t& value) override {
    // Five of the six keys hold strings; expires_at is excluded.
    if (depth_ == 1 && pending_ < field_count && pending_ != expires_at) {
      *text_field(pending_) = std::move(value);
      return scalar(true);
    }
    return scalar(false);
  }
  // Returning false from any callback stops the parse, which from_json_text reports as invalid
  // JSON.
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  // A top-level array is refused; only an object can open depth 1.
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;
    return open();
  }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    if (depth_ != 1) return true;
    // Any top-level key seen twice, known or not, fails the parse.
    if (!seen_keys_.insert(name).second) return false;
    // field_count + 1 marks an unknown key, whose value of any type or depth is accepted and
    // discarded.
    pending_ = field_count + 1;  // an ignored key
    for (std::size_t i = 0; i < field_count; ++i) {
      if (keys[i] == name) pending_ = i;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  // True only if all six keys were found and the top-level object was closed.
  [[nodiscard]] bool complete() const noexcept {
    for (bool f : found_) {
      if (!f) return false;
    }
    return depth_ == 0;
  }
  [[nodiscard]] OAuthTokens take() { return std::move(out_); }

 private:
  std::string* text_field(std::size_t field) {
    switch (field) {
      case access_token:
        return &out_.access_token;
      case refresh_token:
        return &out_.refresh_token;
      case client_id:
        return &out_.client_id;
      case token_endpoint:
        return &out_.token_endpoint;
      default:
        return &out_.resource;
    }
  }

  // A value at the top level must be the object itself; a member value of
  // one of our keys must have the right type; anything deeper is skipped.
  bool scalar(bool fits) {
    // A bare scalar document arrives at depth 0 and is refused.
    if (depth_ == 0) return false;
    if (depth_ > 1) return true;
    if (pending_ < field_count) {
      if (!fits) return false;
      found_[pending_] = true;
    }
    // Cleared after each member value, so a later value needs its own key.
    pending_ = field_count;
    return true;
  }

  bool open() {
    // A container under an unknown key raises depth_, so everything inside it passes through
    // scalar's depth check unexamined.
    if (depth_ == 1 && pending_ < field_count) return false;  // our keys hold no containers
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    // Back at the top object, the key whose container just closed is no longer pending.
    if (depth_ == 1) pending_ = field_count;
    return true;
  }

  std::size_t depth_ = 0;
  std::size_t pending_ = field_count;
  std::array<bool, field_count> found_{};
  // Every top-level key name seen so far, for the duplicate check.
  std::set<std::string> seen_keys_;
  OAuthTokens out_;
};

}  // namespace

std::string TokenError::message() const {
  switch (kind_) {
    case Kind::Missing:
      return "no tokens stored";
    case Kind::InvalidJson:
      return "stored tokens are not JSON";
    case Kind::Store:
      break;
  }
  return text_;
}

std::string TokenError::debug() const {
  switch (kind_) {
    case Kind::Missing:
      return "Missing";
    case Kind::InvalidJson:
      return "InvalidJson";
    case Kind::Store:
      break;
  }
  // Store text is rendered as a quoted JSON string, with invalid UTF-8 replaced rather than
  // throwing.
  return fmt::format("Store({})", json(text_).dump(-1, ' ', false, json::error_handler_t::replace));
}

namespace tokens {

std::string to_json_text(const OAuthTokens& tokens) {
  // ordered_json keeps insertion order, so output keys follow the keys array; invalid UTF-8 in any
  // value is replaced instead of throwing.
  nlohmann::ordered_json out;
  out[std::string(keys[access_token])] = tokens.access_token;
  out[std::string(keys[refresh_token])] = tokens.refresh_token;
  out[std::string(keys[expires_at])] = tokens.expires_at;
  out[std::string(keys[client_id])] = tokens.client_id;
  out[std::string(keys[token_endpoint])] = tokens.token_endpoint;
  out[std::string(keys[resource])] = tokens.resource;
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TokenResult<OAuthTokens> from_json_text(std::string_view text) {
  TokensReader reader;
  bool ok = false;
  // Any exception during parsing is handled like a rejected event.
  try {
    ok = json::sax_parse(text.begin(), text.end(), &reader);
  } catch (const std::exception&) {
    ok = false;
  }
  // A parse that stopped early and one that ended with keys missing give the same InvalidJson
  // error.
  if (!ok || !reader.complete()) return std::unexpected(TokenError::invalid_json());
  return reader.take();
}

}  // namespace tokens
}  // namespace quorvelin
