#include "quorvelin/browser.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <vector>

#include "quorvelin/pattern.hpp"
#include "quorvelin/text.hpp"

namespace quorvelin::browser {
namespace {

using pattern::WordEdges;

const std::vector<pattern::Compiled>& sign_in_patterns() {
  static const std::vector<pattern::Compiled> compiled = [] {
    std::vector<pattern::Compiled> out;
    for (const std::string_view p : SIGN_IN) {
      out.push_back(pattern::compile_fixed(p, WordEdges::Unicode, "SIGN_IN_PAGE_TITLES compile"));
    }
    return out;
  }();
  return compiled;
}

const pattern::Compiled& address_pattern() {
  static const pattern::Compiled compiled =
      pattern::compile_fixed(ADDRESS_RE, WordEdges::Unicode, "ADDRESS compiles");
  return compiled;
}

const pattern::Compiled& in_text_pattern() {
  static const pattern::Compiled compiled =
      pattern::compile_fixed(IN_TEXT, WordEdges::Unicode, "ADDRESS_IN_TEXT compiles");
  return compiled;
}

const pattern::Compiled& more_pattern() {
  static const pattern::Compiled compiled =
      pattern::compile_fixed(MORE, WordEdges::Unicode, "pattern compiles");
  return compiled;
}

re2::StringPiece piece(std::string_view text) noexcept {
  return re2::StringPiece(text.data(), text.size());
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view word) noexcept {
  return std::find(table.begin(), table.end(), word) != table.end();
}

// `name` is already trimmed and lower-cased.
bool is_browser_name(std::string_view name) noexcept { return listed(BROWSER_APP_NAMES, name); }

// Length of the Unicode white-space character at `at`, or 0.
std::size_t space_length(std::string_view s, std::size_t at) noexcept {
  const auto byte = [&](std::size_t k) {
    return at + k < s.size() ? static_cast<unsigned char>(s[at + k]) : 0u;
  };
  const unsigned b0 = byte(0);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  const unsigned b1 = byte(1);
  if (b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0)) return 2;
  const unsigned b2 = byte(2);
  if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;
  if (b0 == 0xE2 && b1 == 0x80 &&
      ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
    return 3;
  }
  if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;
  if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;
  return 0;
}

// The non-empty pieces between runs of white space, joined by one space.
std::string collapse_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending_space = false;
  std::size_t i = 0;
  while (i < s.size()) {
    if (const std::size_t n = space_length(s, i); n > 0) {
      pending_space = !out.empty();
      i += n;
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += s[i++];
  }
  return out;
}

// True when the trimmed text before a private marker names a browser.
bool names_browser(std::string_view before) {
  const std::string_view p = text::trim(before);
  if (p == "mozilla firefox" || is_browser_name(p)) return true;
  std::string with_suffix(p);
  with_suffix += " browser";
  return is_browser_name(pattern::lower(text::trim(with_suffix)));
}

// `s` ends with `open`, `word` and `close`: the text before them.
std::optional<std::string_view> before_ending(std::string_view s, std::string_view open,
                                              std::string_view word, std::string_view close) {
  const std::size_t length = open.size() + word.size() + close.size();
  if (s.size() < length) return std::nullopt;
  const std::string_view tail = s.substr(s.size() - length);
  if (!tail.starts_with(open) || !tail.ends_with(close) ||
      tail.substr(open.size(), word.size()) != word) {
    return std::nullopt;
  }
  return s.substr(0, s.size() - length);
}

bool segment_marks_private(std::string_view s) {
  for (const std::string_view m : PRIVATE_WINDOW_MARKERS) {
    const bool alone_counts = m != "private";
    if (alone_counts && s == m) return true;
    if (s.size() == m.size() + 2 && s.front() == '[' && s.back() == ']' &&
        s.substr(1, m.size()) == m) {
      return true;
    }
    if (auto before = before_ending(s, "(", m, ")"); before && names_browser(*before)) {
      return true;
    }
    if (alone_counts) {
      if (auto before = before_ending(s, " ", m, ""); before && names_browser(*before)) {
        return true;
      }
    }
  }
  return false;
}

// Length of the invisible character at `at`, or 0.
std::size_t invisible_length(std::string_view s, std::size_t at) noexcept {
  const auto lead = static_cast<unsigned char>(s[at]);
  if (lead != 0xE2 && lead != 0xEF) return 0;
  for (const std::string_view c : INVISIBLE_CHARACTERS) {
    if (s.substr(at).starts_with(c)) return c.size();
  }
  return 0;
}

}  // namespace

std::optional<std::string> browser_title(std::string_view app, std::string_view title) {
  if (!is_browser_name(pattern::lower(text::trim(app)))) return std::string(title);
  if (is_sign_in_page(title)) return std::nullopt;
  if (marks_private_window(title)) return std::nullopt;

  const std::string visible = without_invisible(title);
  const std::string_view page = without_more_pages(text::trim(segments(visible).front()));
  if (is_address(page)) return std::nullopt;

  std::string cleaned = collapse_spaces(without_addresses(title));
  if (cleaned.empty()) return std::nullopt;
  // Nothing left before the first separator: the page part was only
  // addresses.
  const std::string probe = cleaned + " ";
  for (const std::string_view separator : TITLE_SEPARATORS) {
    if (probe.starts_with(separator.substr(1))) return std::nullopt;
  }
  return cleaned;
}

bool marks_private_window(std::string_view title) {
  const std::string lowered = pattern::lower(without_invisible(title));
  const std::vector<std::string_view> parts = segments(lowered);
  // The first segment is the page's own title and is never examined.
  for (std::size_t k = 1; k < parts.size(); ++k) {
    if (segment_marks_private(text::trim(parts[k]))) return true;
  }
  return false;
}

bool is_sign_in_page(std::string_view title) {
  const auto& patterns = sign_in_patterns();
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const pattern::Compiled& p) { return p.search(title); });
}

bool is_address(std::string_view text) {
  std::string_view t = text::trim(text);
  if (!address_pattern().search(t)) return false;
  if (t.find_first_of("/?#:[") != std::string_view::npos) return true;
  if (t.ends_with('.')) t.remove_suffix(1);
  const std::size_t dot = t.rfind('.');
  const std::string_view ending = dot == std::string_view::npos ? t : t.substr(dot + 1);
  return !listed(FILE_NAME_EXTENSIONS, pattern::lower(ending));
}

std::vector<std::string_view> segments(std::string_view text) {
  std::vector<std::string_view> parts{text};
  for (const std::string_view separator : TITLE_SEPARATORS) {
    std::vector<std::string_view> next;
    next.reserve(parts.size());
    for (std::string_view part : parts) {
      std::size_t at = part.find(separator);
      while (at != std::string_view::npos) {
        next.push_back(part.substr(0, at));
        part.remove_prefix(at + separator.size());
        at = part.find(separator);
      }
      next.push_back(part);
    }
    parts = std::move(next);
  }
  return parts;
}

std::string without_invisible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t n = invisible_length(text, i); n > 0) {
      i += n;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string_view without_more_pages(std::string_view text) {
  re2::StringPiece match;
  if (!more_pattern().engine().Match(piece(text), 0, text.size(), re2::RE2::UNANCHORED, &match,
                                     1)) {
    return text;
  }
  return text.substr(0, static_cast<std::size_t>(match.data() - text.data()));
}

std::string without_addresses(std::string_view text) {
  const re2::RE2& engine = in_text_pattern().engine();
  std::string out;
  out.reserve(text.size());
  std::array<re2::StringPiece, 3> groups;
  std::size_t pos = 0;
  while (pos < text.size() && engine.Match(piece(text), pos, text.size(), re2::RE2::UNANCHORED,
                                           groups.data(), static_cast<int>(groups.size()))) {
    const auto begin = static_cast<std::size_t>(groups[0].data() - text.data());
    out.append(text.substr(pos, begin - pos));
    out.append(groups[1].data(), groups[1].size());
    pos = begin + groups[0].size();  // never empty: an address is at least one character
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

}  // namespace quorvelin::browser
