#pragma once
// The URL reading and writing this program needs: absolute http and https
// URLs parsed the way browsers parse them (WHATWG URL rules for special
// schemes: host to ASCII, IPv4 and IPv6 hosts, default ports dropped, paths
// with dot segments resolved, percent-encoding of what may not stand as it
// is), and the application/x-www-form-urlencoded serializer and parser.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvelin {

class UrlError {
 public:
  enum class Kind {
    Invalid,  // not an absolute URL that parses
    NotHttp,  // the scheme is neither http nor https
  };

  explicit UrlError(Kind kind) noexcept : kind_(kind) {}

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] std::string message() const;

  bool operator==(const UrlError&) const = default;

 private:
  Kind kind_;
};

namespace url {

// A parsed absolute http or https URL, every part already in its serialized
// form: `scheme` in lower case, `host` as ASCII (a domain, a dotted IPv4
// address, or an IPv6 address in brackets), `port` absent when it is the
// scheme's default, `path` never empty and starting with "/".
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  // "scheme://host[:port]".
  [[nodiscard]] std::string origin() const;
  // The whole URL as text.
  [[nodiscard]] std::string href() const;
  // The port to connect to: the explicit one or the scheme's default.
  [[nodiscard]] std::uint16_t effective_port() const noexcept;

  bool operator==(const Url&) const = default;
};

using FormPair = std::pair<std::string, std::string>;

// Parses `text` as an absolute URL. Only http and https are accepted; every
// other scheme is `NotHttp`, text that is not an absolute URL is `Invalid`.
std::expected<Url, UrlError> parse(std::string_view text);

// True when `text` is an absolute http or https URL with a host.
bool is_http_url(std::string_view text);

// `text` without any of its trailing "/" characters.
std::string_view strip_trailing_slashes(std::string_view text) noexcept;

// application/x-www-form-urlencoded: "name=value" pairs joined by "&"; a
// space becomes "+", ASCII letters, digits and "*-._" stay, every other byte
// becomes "%XX" with upper-case hexadecimal digits.
std::string form_encode(std::span<const FormPair> pairs);
std::string form_encode_component(std::string_view text);

// The matching parser: pairs split at "&" (empty pieces skipped), name and
// value at the first "=", "+" read as a space, percent escapes decoded and
// invalid UTF-8 replaced with U+FFFD.
std::vector<FormPair> form_decode(std::string_view text);

// Appends the encoded pairs to the URL's query, after any query it has.
void append_query_pairs(Url& url, std::span<const FormPair> pairs);

// Decodes "%XX" escapes into bytes; a "%" not followed by two hexadecimal
// digits stays as it is. The result may not be valid UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace url
}  // namespace quorvelin
