/*
 * Filters activity spans and scrubs their titles before they are kept. Privacy::accept drops a
 * span while capture is paused or when its app is on the deny list, and blanks the title in
 * private mode. Otherwise the title passes through clean_title, which repairs UTF-8, checks the
 * denied title patterns, asks browser_title for the text to show, then scrubs URLs. Inside each
 * URL found by the regex, the fragment and any user info before "@" are cut and values of
 * sensitive query keys are emptied, recursing into URL-valued parameters to a fixed depth. The
 * compiled patterns are function-local statics shared by every call.
 */
#include "quorvelin/privacy.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <utility>

#include "quorvelin/browser.hpp"
#include "quorvelin/text.hpp"

namespace quorvelin {
namespace {

using pattern::WordEdges;

// Wraps the bytes without copying, so the viewed text must outlive the returned piece.
re2::StringPiece piece(std::string_view text) noexcept {
  return re2::StringPiece(text.data(), text.size());
}

// Compiled on first use; C++ makes the initialisation of this local static happen once even across
// threads.
const pattern::Compiled& scheme_pattern() {
  static const pattern::Compiled compiled =
      pattern::compile_fixed(privacy::SCHEME, WordEdges::Unicode, "scheme compiles");
  return compiled;
}

const pattern::Compiled& url_pattern() {
  static const pattern::Compiled compiled =
      pattern::compile_fixed(privacy::URL, WordEdges::Unicode, "URL_IN_TEXT compiles");
  return compiled;
}

// The built-in title patterns never change, so they are compiled once.
const std::vector<pattern::Compiled>& builtin_titles() {
  static const std::vector<pattern::Compiled> compiled = [] {
    const std::vector<std::string> texts(privacy::DENIED_TITLES_BUILTIN.begin(),
                                         privacy::DENIED_TITLES_BUILTIN.end());
    return privacy::compile_all(texts, WordEdges::Unicode);
  }();
  return compiled;
}

// Pure ASCII is valid on its own, so the costlier repair-and-compare runs only when some byte is
// 0x80 or above.
bool is_valid_utf8(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return text::to_valid_utf8(s) == s;
  }
  return true;
}

// The key is percent-decoded when decoding succeeds and is otherwise taken as written, then
// trimmed and lowercased; it is sensitive if it equals a listed word or ends with a listed ending.
// For example "%20Token" is compared as "token".
bool is_sensitive_key(std::string_view key) {
  const std::optional<std::string> decoded_key = privacy::decoded(key);
  const std::string_view as_written = decoded_key ? std::string_view(*decoded_key) : key;
  const std::string normalised = pattern::lower(text::trim(as_written));
  const auto& words = privacy::SENSITIVE_KEYS;
  if (std::find(words.begin(), words.end(), normalised) != words.end()) return true;
  const auto& endings = privacy::SENSITIVE_KEY_ENDINGS;
  return std::any_of(endings.begin(), endings.end(),
                     [&](std::string_view e) { return normalised.ends_with(e); });
}

// Letters, digits and -_.!~*'() pass through as they are; every other byte is percent-encoded.
bool is_unreserved(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' ||
         c == ')';
}

// Works byte by byte, so a space (0x20) becomes "%20" and each byte of a multibyte UTF-8 character
// gets its own %XX, with upper-case hex digits.
void append_percent_encoded(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
}

std::string scrub_url_at(std::string_view url, std::size_t depth);

// A pair without "=" is copied whole; a sensitive key keeps its name and "=" but loses its value
// entirely.
void append_scrubbed_pair(std::string& out, std::string_view pair, std::size_t depth) {
  const std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) {
    out.append(pair);
    return;
  }
  const std::string_view key = pair.substr(0, eq);
  if (is_sensitive_key(key)) {
    out.append(key);
    out += '=';
    return;
  }
  // A URL nested in the value is scrubbed too, down to a fixed depth: a
  // title is outside input, and a crafted chain of nested values must not
  // exhaust the stack or the memory. Deeper values stay as written.
  if (depth < privacy::MAX_URL_NESTING) {
    const std::optional<std::string> value = privacy::decoded(pair.substr(eq + 1));
    // Only values that decode and start with a scheme or "/" are treated as URLs and scrubbed
    // recursively.
    if (value && (privacy::scheme_len(*value) || value->starts_with('/'))) {
      const std::string scrubbed = scrub_url_at(*value, depth + 1);
      // An unchanged value keeps the pair byte for byte, so a value that needed no scrubbing is
      // never re-encoded.
      if (scrubbed != *value) {
        out.append(key);
        out += '=';
        // The scrubbed URL is re-encoded so its own "&", ";" or "=" cannot split the outer query.
        append_percent_encoded(out, scrubbed);
        return;
      }
    }
  }
  out.append(pair);
}

// The fragment is dropped first. With a scheme, the authority runs from after the scheme to the
// first "/", "?" or "#"; if it holds an "@", the scheme is written and everything through the last
// "@" is skipped. Without an "@", out stays empty and the scheme is copied later along with the
// rest.
std::string scrub_url_at(std::string_view url, std::size_t depth) {
  std::string_view rest = url.substr(0, url.find('#'));
  std::string out;
  out.reserve(rest.size());
  if (const auto n = privacy::scheme_len(rest)) {
    const std::string_view after = rest.substr(*n);
    const std::string_view authority = after.substr(0, after.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      out.append(rest.substr(0, *n));
      rest = after.substr(at + 1);
    }
  }
  const std::size_t question = rest.find('?');
  if (question == std::string_view::npos) {
    out.append(rest);
    return out;
  }
  out.append(rest.substr(0, question + 1));
  const std::string_view query = rest.substr(question + 1);
  std::size_t start = 0;
  while (true) {
    // Both "&" and ";" separate pairs, and the separator found is copied back, so "a=1;b=2" keeps
    // its ";". When none is left, npos minus start is huge, and substr takes the rest of the
    // query.
    const std::size_t separator = query.find_first_of("&;", start);
    append_scrubbed_pair(out, query.substr(start, separator - start), depth);
    if (separator == std::string_view::npos) break;
    out += query[separator];
    start = separator + 1;
  }
  return out;
}

std::string scrub_url_match(std::string_view m) {
  const std::size_t hash = m.find('#');
  if (hash == std::string_view::npos || privacy::scheme_len(m)) return privacy::scrub_url(m);
  const std::string_view fragment = m.substr(hash);
  if (fragment.find('=') != std::string_view::npos) return privacy::scrub_url(m);
  // An issue number or a section name in a URL written without a scheme.
  std::string out = privacy::scrub_url(m.substr(0, hash));
  out.append(fragment);
  return out;
}

}  // namespace

// Extra app names are lowercased while built-in ones are used as given. Titles are the cached
// built-in patterns followed by the extra ones, compiled with compile_all's default edges; extra
// patterns that fail to compile are dropped without an error.
DenyList DenyList::from_config(const DenyListConfig& config) {
  std::vector<std::string> apps(privacy::DENIED_APPS_BUILTIN.begin(),
                                privacy::DENIED_APPS_BUILTIN.end());
  apps.reserve(apps.size() + config.extra_apps.size());
  for (const std::string& app : config.extra_apps) apps.push_back(pattern::lower(app));

  // Copies the cached vector, so each DenyList owns its own patterns.
  std::vector<pattern::Compiled> titles = builtin_titles();
  std::vector<pattern::Compiled> extra = privacy::compile_all(config.extra_titles);
  titles.insert(titles.end(), std::make_move_iterator(extra.begin()),
                std::make_move_iterator(extra.end()));
  return DenyList(std::move(apps), std::move(titles));
}

// Matching is by substring of the lowercased name, so an entry "bank" denies "MyBankApp", and an
// empty entry matches every app.
bool DenyList::denies_app(std::string_view app) const {
  const std::string name = pattern::lower(app);
  return std::any_of(apps_.begin(), apps_.end(), [&](const std::string& fragment) {
    return name.find(fragment) != std::string::npos;
  });
}

bool DenyList::denies_title(std::string_view title) const {
  return std::any_of(titles_.begin(), titles_.end(),
                     [&](const pattern::Compiled& p) { return p.search(title); });
}

Privacy::Privacy(bool capture_paused, bool private_mode, std::vector<std::string> extra_denied_apps,
                 std::vector<std::string> extra_denied_titles)
    : Privacy(DenyList::from_config(
                  DenyListConfig{std::move(extra_denied_apps), std::move(extra_denied_titles)}),
              capture_paused, private_mode) {}

// The order matters. Pause wins over everything, and a denied app is dropped even in private mode.
// Private mode keeps the span with its title cleared, and only the remaining case cleans the
// title.
std::optional<Span> Privacy::accept(const Span& span) const {
  if (capture_paused_) return std::nullopt;
  if (deny_.denies_app(span.app)) return std::nullopt;
  if (private_mode_) return privacy::redact(span);
  Span kept = span;
  kept.title = privacy::clean_title(span.app, span.title, deny_);
  return kept;
}

namespace privacy {

// An empty result means the title was dropped, either by a denied pattern or because browser_title
// gave nothing; it looks the same as empty input.
std::string clean_title(std::string_view app, std::string_view title, const DenyList& deny) {
  if (title.empty()) return {};
  // Invalid UTF-8 is replaced first: a stray byte would otherwise end a URL
  // early and leave the rest of a secret in the title.
  std::string repaired;
  if (!is_valid_utf8(title)) {
    repaired = text::to_valid_utf8(title);
    // title now views repaired, which lives until the function returns.
    title = repaired;
  }
  if (deny.denies_title(title)) return {};
  const std::optional<std::string> shown = browser::browser_title(app, title);
  if (!shown) return {};
  return scrub_title(*shown);
}

Span redact(const Span& span) {
  Span out = span;
  out.title.clear();
  return out;
}

// Text between URL matches is copied unchanged; each match is replaced by its scrubbed form and
// the search resumes right after it.
std::string scrub_title(std::string_view title) {
  const re2::RE2& url = url_pattern().engine();
  std::string out;
  out.reserve(title.size());
  re2::StringPiece match;
  std::size_t pos = 0;
  while (pos < title.size() &&
         url.Match(piece(title), pos, title.size(), re2::RE2::UNANCHORED, &match, 1)) {
    const auto begin = static_cast<std::size_t>(match.data() - title.data());
    out.append(title.substr(pos, begin - pos));
    out += scrub_url_match(title.substr(begin, match.size()));
    pos = begin + match.size();  // never empty: a URL has at least "/", "?" or "#"
  }
  out.append(title.substr(std::min(pos, title.size())));
  return out;
}

std::string scrub_url(std::string_view url) { return scrub_url_at(url, 0); }

// Anchored at the start, so only a scheme at position 0 counts; the result is the length of that
// match.
std::optional<std::size_t> scheme_len(std::string_view text) {
  re2::StringPiece match;
  if (!scheme_pattern().engine().Match(piece(text), 0, text.size(), re2::RE2::ANCHOR_START, &match,
                                       1)) {
    return std::nullopt;
  }
  return match.size();
}

// Form-style decoding: "+" becomes a space and "%41" becomes "A". A "%" not followed by two hex
// digits, as in "%4" at the end, gives nullopt.
std::optional<std::string> decoded(std::string_view component) {
  const auto hex_value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(component.size());
  for (std::size_t i = 0; i < component.size(); ++i) {
    const char c = component[i];
    if (c == '%') {
      // For "%41" (size 3) at i = 0, 0 + 2 >= 3 is false, so both digits exist; for "%4" (size 2)
      // the test is true.
      if (i + 2 >= component.size()) return std::nullopt;
      const int high = hex_value(component[i + 1]);
      const int low = hex_value(component[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  // Decoded bytes such as a lone "%FF" that do not form valid UTF-8 make the whole component
  // undecodable.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

// Patterns that pattern::compile rejects are skipped, so the output can be shorter than the input
// and positions need not line up.
std::vector<pattern::Compiled> compile_all(std::span<const std::string> patterns,
                                           pattern::WordEdges edges) {
  std::vector<pattern::Compiled> out;
  out.reserve(patterns.size());
  for (const std::string& text : patterns) {
    if (auto compiled = pattern::compile(text, edges)) out.push_back(std::move(*compiled));
  }
  return out;
}

}  // namespace privacy
}  // namespace quorvelin
