/*
 * Turns URL text into a Url record for http and https only, following the WHATWG URL parsing rules
 * for special schemes: the input is cleaned, then split into scheme, userinfo, host, port, path,
 * query and fragment, each percent-encoded with its own byte set. Hosts pass through parse_host,
 * which sends bracketed text to the IPv6 parser, runs everything else through percent-decoding and
 * ICU's UTS #46 mapping, rejects forbidden bytes and reparses names whose last label is numeric as
 * IPv4. Url::href and Url::origin rebuild text from the stored parts. The form helpers encode and
 * decode name=value pairs, and append_query_pairs joins them onto an existing query.
 */
#include "quorvelin/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <memory>

#include <fmt/format.h>

#include "quorvelin/text.hpp"

namespace quorvelin {

// Both kinds are handled in the switch; the empty string after it is reached only for a value
// outside the enum.
std::string UrlError::message() const {
  switch (kind_) {
    case Kind::Invalid:
      return "not an absolute URL";
    case Kind::NotHttp:
      return "URL scheme is not http or https";
  }
  return {};
}

namespace url {
namespace {

using Failure = std::unexpected<UrlError>;

// Lets each parser end a failing branch with `return invalid();` instead of spelling out the
// expected wrapper.
Failure invalid() { return Failure(UrlError(UrlError::Kind::Invalid)); }

bool is_ascii_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) noexcept { return is_ascii_alpha(c) || is_ascii_digit(c); }
bool is_ascii_hex(char c) noexcept {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that has already passed is_ascii_hex; any other character falls to the
// uppercase branch.
int hex_value(char c) noexcept {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// Lowers only ASCII letters and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through unchanged.
char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// ASCII case-insensitive equality; strings of different length never match, so "%2e" matches "%2E"
// but not "%2e ".
bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The percent-encode sets. Every set holds the C0 controls and every byte
// above 0x7E (so all of non-ASCII text is encoded byte by byte).
enum class EncodeSet { Fragment, SpecialQuery, Path, Userinfo };

// The sets nest: Userinfo adds to Path, which adds to the query set, and SpecialQuery is the query
// set plus the apostrophe. For '?', Path and Userinfo encode it while SpecialQuery and Fragment
// keep it. The final return is reached only for a value outside the enum.
bool in_set(unsigned char b, EncodeSet set) noexcept {
  if (b < 0x20 || b > 0x7E) return true;
  const char c = static_cast<char>(b);
  const auto fragment = [c] { return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; };
  const auto query = [c] { return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; };
  const auto path = [&] {
    return query() || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  };
  switch (set) {
    case EncodeSet::Fragment:
      return fragment();
    case EncodeSet::SpecialQuery:
      return query() || c == '\'';
    case EncodeSet::Path:
      return path();
    case EncodeSet::Userinfo:
      return path() || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
             c == '\\' || c == ']' || c == '|';
  }
  return true;
}

// Writes the high nibble, then the low one, in uppercase hex, so byte 0xE9 becomes "%E9".
void append_percent_byte(std::string& out, unsigned char b) {
  static constexpr char digits[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(digits[b >> 4]);
  out.push_back(digits[b & 0x0F]);
}

// Works byte by byte, so a two-byte UTF-8 character such as é (C3 A9) comes out as "%C3%A9".
void append_encoded(std::string& out, std::string_view s, EncodeSet set) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (in_set(b, set)) {
      append_percent_byte(out, b);
    } else {
      out.push_back(c);
    }
  }
}

// ---- IPv4 ----

// One part of an IPv4 address: decimal, octal with a leading "0" or
// hexadecimal with "0x". Values beyond 32 bits saturate (they fail later).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part is not a number, which makes parse_ipv4 reject input such as "1..2".
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  // A bare "0x" leaves nothing to read after the prefix, so the loop never runs and it parses as
  // 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Pinning the value at 2^32 keeps long digit strings from overflowing 64 bits while staying
    // above every limit parse_ipv4 accepts, so such a part is still rejected there.
    if (value > 0xFFFF'FFFFull) value = 0x1'0000'0000ull;  // saturate
  }
  return value;
}

// Always returns at least one part: "" gives one empty part, "a..b" gives "a", "" and "b", and a
// trailing dot gives a trailing empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One trailing dot is ignored, so "host.1." counts as ending in a number; a lone "" does not. An
// all-digit last label is accepted directly, and anything else counts only if it parses as an IPv4
// part, such as "0x1f".
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::expected<std::string, UrlError> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  // Only one trailing empty part is dropped; an empty part anywhere else fails in
  // parse_ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return invalid();
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return invalid();
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return invalid();
  }
  // With one to four numbers, rest runs from 4 down to 1, so the shift is at most 32 and fits in
  // 64 bits; a single number must therefore be below 2^32.
  const std::size_t rest = 5 - numbers.size();
  const std::uint64_t limit = std::uint64_t{1} << (8 * rest);
  if (numbers.back() >= limit) return invalid();
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                     (address >> 8) & 0xFF, address & 0xFF);
}

// ---- IPv6 ----

std::expected<std::string, UrlError> parse_ipv6(std::string_view in) {
  // The pieces start at zero, and compress records the piece index where "::" appeared so the
  // pieces read after it can be moved to the end.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  const auto eof = [&] { return p >= in.size(); };

  // A leading colon is allowed only as "::"; it counts as one piece and marks the compression
  // point.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return invalid();
    p += 2;
    ++piece;
    compress = piece;
  }
  while (!eof()) {
    if (piece == 8) return invalid();
    // The colon that follows a piece is consumed after that piece, so a colon at the start of a
    // piece is the second half of "::"; a second "::" fails.
    if (at(p) == ':') {
      if (compress) return invalid();
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Reads at most four hex digits; a fifth leaves a hex digit that is neither ':' nor '.', which
    // fails below.
    while (length < 4 && !eof() && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // A dot means the digits just read belong to a dotted IPv4 tail: the position rewinds over
    // them so they are reread as decimal, and at most six pieces may precede it so the tail fits
    // in the last two.
    if (!eof() && at(p) == '.') {
      if (length == 0) return invalid();
      p -= length;
      if (piece > 6) return invalid();
      int numbers_seen = 0;
      while (!eof()) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return invalid();
          }
        }
        if (eof() || !is_ascii_digit(at(p))) return invalid();
        while (!eof() && is_ascii_digit(at(p))) {
          const auto number = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            return invalid();
          } else {
            v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return invalid();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid();
      break;
    }
    // A single trailing colon leaves nothing after it and fails; any other character after a piece
    // also fails.
    if (!eof() && at(p) == ':') {
      ++p;
      if (eof()) return invalid();
    } else if (!eof()) {
      return invalid();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces read after "::" to the end. For "1::2": address[0]=1, compress=1,
  // address[1]=2, piece=2, swaps=1, so address[7] and address[1] trade places, giving
  // 1:0:0:0:0:0:0:2.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return invalid();
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> zeros_at;
  // Starting at 1 means a single zero piece is never shortened, and the strict comparison keeps
  // the first of two equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      zeros_at = i;
    }
    i = j;
  }
  // Example 1:0:0:0:0:0:0:2 with zeros_at=1 writes "1:", then ":" in place of the run, skips the
  // zeros, then "2", giving "[1::2]". A run at index 0 writes "::" because no colon precedes it.
  std::string out = "[";
  bool skipping = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (skipping && address[i] == 0) continue;
    skipping = false;
    if (zeros_at == i) {
      out += i == 0 ? "::" : ":";
      skipping = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- domains ----

struct IdnaCloser {
  // Lets the unique_ptr release the ICU handle through uidna_close.
  void operator()(UIDNA* idna) const noexcept { uidna_close(idna); }
};

// Opens one UTS #46 handle on first use and keeps it for the process; C++ makes the function-local
// static's initialisation happen once even under concurrent callers. If ICU fails to open it, the
// result is null and domain_to_ascii rejects every domain that needs it.
const UIDNA* uts46() {
  static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    if (U_FAILURE(status)) idna = nullptr;
    return std::unique_ptr<UIDNA, IdnaCloser>(idna);
  }();
  return instance.get();
}

// Domain to ASCII without the strict checks: hyphen placement and DNS
// lengths are not enforced, as browsers do not enforce them.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // A pure-ASCII name with no "xn--" label is only lowercased; non-ASCII names and punycode labels
  // go through ICU to be mapped and checked.
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  bool punycode = false;
  if (ascii) {
    for (auto label : split_dots(domain)) {
      punycode = punycode || (label.size() >= 4 && iequals(label.substr(0, 4), "xn--"));
    }
  }
  std::string result;
  if (ascii && !punycode) {
    result = ascii_lowercase(domain);
  } else {
    const UIDNA* idna = uts46();
    // The size bound keeps the int32 casts and the `size * 4 + 64` buffer within range.
    if (idna == nullptr || domain.size() > 0x7FFF'FFF0u) return std::nullopt;
    // A first try with a generous buffer; if ICU still reports overflow, it returns the needed
    // length and the call is repeated with a buffer of exactly that size.
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const auto length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                               out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      info = UIDNA_INFO_INITIALIZER;
      status = U_ZERO_ERROR;
      uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                             out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    }
    // Only the empty-label, length and hyphen errors listed here are let through; any other error
    // bit rejects the domain.
    constexpr std::uint32_t tolerated =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.errors & ~tolerated) != 0 || length < 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    result = std::move(out);
  }
  // An empty result is rejected even where ICU reports no error.
  if (result.empty()) return std::nullopt;
  return result;
}

// Checked on the ASCII form after decoding and IDNA, so delimiters that arrived percent-encoded
// are still caught.
bool is_forbidden_domain_byte(unsigned char b) noexcept {
  if (b <= 0x20 || b == 0x7F) return true;
  switch (b) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

std::expected<std::string, UrlError> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return invalid();
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  const std::string domain = text::to_valid_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return invalid();
  for (char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return invalid();
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return *ascii;
}

// ---- path ----

bool is_single_dot(std::string_view s) noexcept { return s == "." || iequals(s, "%2e"); }

// Accepts percent-encoded dots in either position and in either case, so ".%2E" is a double dot
// too.
bool is_double_dot(std::string_view s) noexcept {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Reads the path of a special URL: "/" and "\" separate segments, "." and
// ".." segments are resolved, the rest is percent-encoded.
std::string parse_path(std::string_view in) {
  // Example "/a/b/../c" yields segments "a" and "c", giving "/a/c"; an empty input yields one
  // empty segment, giving "/".
  std::vector<std::string> segments;
  std::size_t p = 0;
  if (p < in.size() && (in[p] == '/' || in[p] == '\\')) ++p;
  std::string buffer;
  while (true) {
    const bool end = p >= in.size();
    const bool slash = !end && (in[p] == '/' || in[p] == '\\');
    if (end || slash) {
      if (is_double_dot(buffer)) {
        if (!segments.empty()) segments.pop_back();
        // A dot segment at the very end leaves an empty last segment so the path ends in "/":
        // "/a/b/.." becomes "/a/".
        if (!slash) segments.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (!slash) segments.emplace_back();
      } else {
        segments.push_back(buffer);
      }
      buffer.clear();
      if (end) break;
    } else {
      // Encoding happens before the dot check; "." is not in the Path set and "%" is kept, so
      // "%2e" reaches is_single_dot unchanged.
      append_encoded(buffer, in.substr(p, 1), EncodeSet::Path);
    }
    ++p;
  }
  std::string out;
  for (const auto& segment : segments) {
    out += '/';
    out += segment;
  }
  return out;
}

// Only ever called with "http" or "https", which parse alone accepts.
std::uint16_t default_port(std::string_view scheme) noexcept {
  return scheme == "https" ? 443 : 80;
}

}  // namespace

std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  if (port) out += fmt::format(":{}", *port);
  return out;
}

// The "user:pass@" part is written only when either is set; a present but empty query still writes
// "?" because the query is optional rather than a plain string.
std::string Url::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host;
  if (port) out += fmt::format(":{}", *port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Falls back to 443 for https and 80 otherwise when no explicit port was kept.
std::uint16_t Url::effective_port() const noexcept { return port ? *port : default_port(scheme); }

// Steps run in a fixed order: clean the text, read the scheme, cut out the authority, split
// userinfo from host and port, then parse path, query and fragment from what remains.
std::expected<Url, UrlError> parse(std::string_view text) {
  // Leading and trailing C0 controls and spaces go, tabs and line breaks
  // anywhere inside are dropped.
  const std::string valid = text::to_valid_utf8(text);
  std::string_view trimmed = valid;
  // Every byte up to 0x20 counts, which covers all C0 controls and the space.
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20)
    trimmed.remove_prefix(1);
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20)
    trimmed.remove_suffix(1);
  std::string input;
  input.reserve(trimmed.size());
  for (char c : trimmed) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }

  // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  if (input.empty() || !is_ascii_alpha(input[0])) return invalid();
  // The first character was checked to be a letter; the loop then stops at the first character
  // outside the scheme alphabet, which must be ':'.
  std::size_t p = 1;
  while (p < input.size() &&
         (is_ascii_alnum(input[p]) || input[p] == '+' || input[p] == '-' || input[p] == '.')) {
    ++p;
  }
  if (p >= input.size() || input[p] != ':') return invalid();
  Url url;
  url.scheme = ascii_lowercase(std::string_view(input).substr(0, p));
  // Schemes other than http and https get the NotHttp error, which callers can tell apart from
  // malformed text.
  if (url.scheme != "http" && url.scheme != "https") {
    return Failure(UrlError(UrlError::Kind::NotHttp));
  }
  std::string_view rest = std::string_view(input).substr(p + 1);

  // Any run of slashes or backslashes leads to the authority.
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  // The authority ends at the first "/", "\", "?" or "#", or runs to the end of the input.
  const std::size_t authority_end = rest.find_first_of("/\\?#");
  const std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

  std::string_view host_port = authority;
  // The last '@' splits userinfo from host, so earlier ones stay in the userinfo and are encoded:
  // "a@b@host" gives username "a%40b".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    host_port = authority.substr(at + 1);
    // An '@' with nothing after it leaves no host and fails.
    if (host_port.empty()) return invalid();
    // Only the first colon separates the username from the password; later colons are encoded into
    // the password.
    const std::size_t colon = userinfo.find(':');
    append_encoded(url.username, userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) {
      append_encoded(url.password, userinfo.substr(colon + 1), EncodeSet::Userinfo);
    }
  }

  // The host ends at the first ":" outside brackets.
  std::size_t colon = std::string_view::npos;
  // Tracking brackets keeps the colons inside an IPv6 literal from being taken as the port
  // separator.
  bool in_brackets = false;
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    if (host_port[i] == '[') in_brackets = true;
    if (host_port[i] == ']') in_brackets = false;
    if (host_port[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host_text = host_port.substr(0, colon);
  if (host_text.empty()) return invalid();
  auto host = parse_host(host_text);
  if (!host) return std::unexpected(host.error());
  url.host = std::move(*host);

  if (colon != std::string_view::npos) {
    const std::string_view port_text = host_port.substr(colon + 1);
    // The limit is checked after each digit, so the uint32 never overflows. "host:" has empty port
    // text and keeps no port, and a port equal to the scheme's default is dropped.
    std::uint32_t port = 0;
    for (char c : port_text) {
      if (!is_ascii_digit(c)) return invalid();
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      if (port > 65535) return invalid();
    }
    if (!port_text.empty() && port != default_port(url.scheme)) {
      url.port = static_cast<std::uint16_t>(port);
    }
  }

  // The path runs up to the first "?" or "#"; with neither, it is the rest of the input.
  const std::size_t query_at = rest.find_first_of("?#");
  url.path = parse_path(rest.substr(0, query_at));
  if (query_at != std::string_view::npos) {
    rest = rest.substr(query_at);
    if (rest.front() == '?') {
      const std::size_t hash = rest.find('#');
      url.query.emplace();
      // rest begins at '?', so the query spans hash - 1 characters after it; npos as the length
      // means to the end.
      append_encoded(*url.query, rest.substr(1, hash == std::string_view::npos ? hash : hash - 1),
                     EncodeSet::SpecialQuery);
      rest = hash == std::string_view::npos ? std::string_view{} : rest.substr(hash);
    }
    // Whatever remains starts with '#'; the fragment is everything after it.
    if (!rest.empty()) {
      url.fragment.emplace();
      append_encoded(*url.fragment, rest.substr(1), EncodeSet::Fragment);
    }
  }
  return url;
}

bool is_http_url(std::string_view text) { return parse(text).has_value(); }

std::string_view strip_trailing_slashes(std::string_view text) noexcept {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Spaces become '+', ASCII letters, digits and "*-._" stay, and every other byte is
// percent-encoded: "a b&c" becomes "a+b%26c".
std::string form_encode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ') {
      out.push_back('+');
    } else if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(c);
    } else {
      append_percent_byte(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

// Pairs are joined with '&' in the given order; no pairs give an empty string.
std::string form_encode(std::span<const FormPair> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += form_encode_component(name);
    out.push_back('=');
    out += form_encode_component(value);
  }
  return out;
}

// '+' is turned into a space before percent-decoding, so "%2B" still decodes to '+'. Empty pieces
// are skipped and a piece without '=' gets an empty value: "a=1&&b" gives ("a","1") and ("b","").
std::vector<FormPair> form_decode(std::string_view text) {
  const auto decode = [](std::string_view part) {
    std::string plus(part);
    for (char& c : plus) {
      if (c == '+') c = ' ';
    }
    return text::to_valid_utf8(percent_decode(plus));
  };
  std::vector<FormPair> pairs;
  std::size_t start = 0;
  // Using <= lets the piece after the last '&' be read; start then moves past the end and the loop
  // stops.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(decode(piece), std::string{});
      } else {
        pairs.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

// An empty pair list leaves the query as it was, even when absent; otherwise the pairs replace an
// absent or empty query or are appended after '&'.
void append_query_pairs(Url& url, std::span<const FormPair> pairs) {
  if (pairs.empty()) return;
  const std::string encoded = form_encode(pairs);
  if (!url.query || url.query->empty()) {
    url.query = encoded;
  } else {
    *url.query += '&';
    *url.query += encoded;
  }
}

// Malformed escapes such as "%G1" or a "%4" at the end are copied as they are. The output can be
// invalid UTF-8, which is why the callers here pass it through to_valid_utf8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
        is_ascii_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace url
}  // namespace quorvelin
