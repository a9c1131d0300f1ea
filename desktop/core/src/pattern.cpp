/*
 * Translates user regular expressions into RE2 syntax, giving \s and \S Unicode's White_Space
 * meaning and, when asked, \b at an alternative's edge a Unicode word meaning, then compiles them
 * under a memory limit. translate only rewrites text; build compiles the result, compile caches
 * engines by pattern and edge mode behind a mutex, and compile_fixed aborts the process on
 * failure. The class-item strings are each built once on first use and shared by all later
 * translations. lower folds case for text that is to be matched.
 */
#include "quorvelin/pattern.hpp"

#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace quorvelin::pattern {
namespace {

// Both ends are inclusive.
struct Range {
  char32_t first;
  char32_t last;
};

// Unicode's White_Space property, in code point order.
constexpr std::array<Range, 10> WHITE_SPACE = {{{0x09, 0x0D},
                                                {0x20, 0x20},
                                                {0x85, 0x85},
                                                {0xA0, 0xA0},
                                                {0x1680, 0x1680},
                                                {0x2000, 0x200A},
                                                {0x2028, 0x2029},
                                                {0x202F, 0x202F},
                                                {0x205F, 0x205F},
                                                {0x3000, 0x3000}}};

// Writes RE2 hex escapes, the doubled braces being fmt's escape for a literal brace; 0x2000 to
// 0x200A gives \x{2000}-\x{200A}, and a single code point such as 0x20 gives just \x{20}.
void append_range(std::string& out, char32_t first, char32_t last) {
  out += fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(first));
  if (last != first) out += fmt::format("-\\x{{{:X}}}", static_cast<std::uint32_t>(last));
}

// The class items (without brackets) of white space and of everything else.
const std::string& space_items() {
  static const std::string items = [] {
    std::string out;
    for (const Range& r : WHITE_SPACE) append_range(out, r.first, r.last);
    return out;
  }();
  return items;
}

// Emits the gaps between the sorted, non-overlapping ranges, starting at 0: first 0x0 to 0x8, then
// 0xE to 0x1F, and finally 0x3001 to 0x10FFFF.
const std::string& non_space_items() {
  static const std::string items = [] {
    std::string out;
    char32_t next = 0;
    for (const Range& r : WHITE_SPACE) {
      if (r.first > next) append_range(out, next, r.first - 1);
      next = r.last + 1;
    }
    append_range(out, next, 0x10FFFF);
    return out;
  }();
  return items;
}

// Prints and aborts instead of throwing, so a failure here cannot be caught.
[[noreturn]] void fail(std::string_view message, std::string_view detail) {
  fmt::print(stderr, "{}: {}\n", message, detail);
  std::fflush(stderr);
  std::abort();
}

// A class that matches one character that is not a Unicode word character:
// Alphabetic, marks, decimal digits, connector punctuation, joiners.
const std::string& non_word_class() {
  // Built once from ICU properties; the negated class lists the word ranges, so anything outside
  // them, including the newline, counts as a non-word character.
  static const std::string cls = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeSet word(
        icu::UnicodeString(u"[[:Alphabetic:][:M:][:Nd:][:Pc:][:Join_Control:]]"), status);
    if (U_FAILURE(status)) fail("pattern compiles", u_errorName(status));
    std::string out = "[^";
    for (std::int32_t i = 0; i < word.getRangeCount(); ++i) {
      append_range(out, static_cast<char32_t>(word.getRangeStart(i)),
                   static_cast<char32_t>(word.getRangeEnd(i)));
    }
    out += "]";
    return out;
  }();
  return cls;
}

// Characters allowed in a (?flags) group, where '-' turns the following flags off.
bool is_flag(char c) noexcept { return c == 'i' || c == 'm' || c == 's' || c == 'U' || c == '-'; }

// at points just past a \b; true at the pattern's end or before a '|' or ')', where the
// alternative ends.
bool ends_alternative(std::string_view p, std::size_t at) noexcept {
  return at >= p.size() || p[at] == '|' || p[at] == ')';
}

re2::StringPiece piece(std::string_view text) noexcept {
  return re2::StringPiece(text.data(), text.size());
}

// RE2's one memory budget covers both the compiled program and the lazily
// built automaton that makes matching fast. A pattern is accepted when it
// compiles within the size limit; it is then compiled again with room for
// the automaton, since a Unicode word class alone leaves too little of the
// limit for it and matching would fall back to the much slower simulation.
constexpr std::int64_t MATCHING_MEMORY = 4 * MAX_COMPILED_SIZE;

// compile_fixed passes size_limited false and gets RE2's default memory. A probe that fails the
// size limit is returned as is, so callers see it as not ok.
std::shared_ptr<const re2::RE2> build(std::string_view pattern, WordEdges edges,
                                      bool size_limited) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  const std::string translated = translate(pattern, edges);
  if (size_limited) {
    options.set_max_mem(MAX_COMPILED_SIZE);
    auto probe = std::make_shared<const re2::RE2>(piece(translated), options);
    if (!probe->ok()) return probe;
    options.set_max_mem(MATCHING_MEMORY);
  }
  return std::make_shared<const re2::RE2>(piece(translated), options);
}

}  // namespace

// Walks the pattern once, copying it except for \s, \S and edge \b, while tracking whether it is
// inside a character class and whether the current alternative has matched anything yet.
std::string translate(std::string_view p, WordEdges edges) {
  std::string out;
  out.reserve(p.size() + 32);
  bool in_class = false;
  // True while nothing has been matched yet in the current alternative.
  bool at_start = true;
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (in_class) {
      if (c == '\\' && i + 1 < p.size()) {
        const char next = p[i + 1];
        if (next == 's') {
          // Inside a class the items are added without brackets, since the surrounding class
          // already supplies them.
          out += space_items();
        } else if (next == 'S') {
          out += non_space_items();
        } else {
          out.append(p.substr(i, 2));
        }
        i += 2;
      } else if (c == '[' && i + 1 < p.size() && p[i + 1] == ':' &&
                 p.find(":]", i + 2) != std::string_view::npos) {
        // A POSIX class such as [:alpha:] is copied whole, so its ']' does not end the outer
        // class.
        const std::size_t close = p.find(":]", i + 2) + 2;
        out.append(p.substr(i, close - i));
        i = close;
      } else {
        if (c == ']') in_class = false;
        out += c;
        ++i;
      }
      continue;
    }
    switch (c) {
      case '\\': {
        // A trailing backslash is copied as is and left for RE2 to refuse.
        if (i + 1 >= p.size()) {
          out += c;
          ++i;
          break;
        }
        const char next = p[i + 1];
        if (next == 'Q') {
          // Quoted text is copied verbatim, so \s inside \Q...\E stays literal; without \E it runs
          // to the pattern's end.
          const std::size_t end = p.find("\\E", i + 2);
          const std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
          out.append(p.substr(i, stop - i));
          i = stop;
          at_start = false;
          break;
        }
        if (next == 's') {
          out += "[" + space_items() + "]";
        } else if (next == 'S') {
          out += "[^" + space_items() + "]";
        } else if (next == 'b' && edges == WordEdges::Unicode &&
                   at_start != ends_alternative(p, i + 2)) {
          out += at_start ? "(?:^|" + non_word_class() + ")" : "(?:" + non_word_class() + "|$)";
        } else {
          out.append(p.substr(i, 2));
        }
        i += 2;
        at_start = false;
        break;
      }
      case '[':
        in_class = true;
        out += c;
        ++i;
        // A '^' and then a ']' right after the opening bracket are copied first, so that ']' is
        // literal and does not close the class.
        if (i < p.size() && p[i] == '^') out += p[i++];
        if (i < p.size() && p[i] == ']') out += p[i++];
        at_start = false;
        break;
      case '(': {
        std::size_t j = i + 1;
        if (j < p.size() && p[j] == '?') {
          ++j;
          while (j < p.size() && is_flag(p[j])) ++j;
          if (j < p.size() && p[j] == ')') {
            // Flags alone match nothing: the alternative has not started.
            out.append(p.substr(i, j + 1 - i));
            i = j + 1;
            break;
          }
          if (j < p.size() && p[j] == ':') {
            ++j;
          } else if (j + 1 < p.size() && p[j] == 'P' && p[j + 1] == '<') {
            const std::size_t close = p.find('>', j);
            j = close == std::string_view::npos ? p.size() : close + 1;
          } else {
            // Only "(?" is copied; the rest follows as ordinary characters.
            j = i + 2;  // look-around and the like: the engine refuses them
          }
        }
        out.append(p.substr(i, j - i));
        i = j;
        at_start = true;
        break;
      }
      case '|':
        out += c;
        ++i;
        at_start = true;
        break;
      default:
        out += c;
        ++i;
        at_start = false;
        break;
    }
  }
  return out;
}

Compiled::Compiled(std::shared_ptr<const re2::RE2> engine) noexcept : engine_(std::move(engine)) {}

// Matches anywhere in the text, not the whole text.
bool Compiled::search(std::string_view text) const {
  return re2::RE2::PartialMatch(piece(text), *engine_);
}

std::optional<Compiled> compile_uncached(std::string_view pattern, WordEdges edges) {
  auto engine = build(pattern, edges, true);
  if (!engine->ok()) return std::nullopt;
  return Compiled(std::move(engine));
}

// The key's first character separates the two edge modes, so one pattern text can have two
// entries. A failed compile is cached as a null engine, so a bad pattern is not compiled again.
std::optional<Compiled> compile(std::string_view pattern, WordEdges edges) {
  // A handful of patterns in practice; the bound only keeps a long run of
  // edited settings from growing the table without end.
  constexpr std::size_t max_entries = 512;
  static std::mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<const re2::RE2>> known;

  std::string key;
  key.reserve(pattern.size() + 1);
  key += edges == WordEdges::Unicode ? 'u' : 'e';
  key.append(pattern);
  {
    const std::lock_guard lock(mutex);
    if (auto it = known.find(key); it != known.end()) {
      if (!it->second) return std::nullopt;
      return Compiled(it->second);
    }
  }
  // Compiled outside the lock: two threads may both compile a new pattern,
  // and either result serves.
  auto engine = build(pattern, edges, true);
  if (!engine->ok()) engine.reset();
  {
    const std::lock_guard lock(mutex);
    // A full table is emptied at once rather than trimmed.
    if (known.size() >= max_entries) known.clear();
    // If another thread inserted the key meanwhile, emplace keeps its entry; this call still
    // returns its own engine.
    known.emplace(std::move(key), engine);
  }
  if (!engine) return std::nullopt;
  return Compiled(std::move(engine));
}

// For patterns fixed in the program: no size limit is set, and a failure aborts with the given
// message and RE2's error text.
Compiled compile_fixed(std::string_view pattern, WordEdges edges, std::string_view failure) {
  auto engine = build(pattern, edges, false);
  if (!engine->ok()) fail(failure, engine->error());
  return Compiled(std::move(engine));
}

std::string lower(std::string_view text) {
  bool ascii = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // ASCII text takes the byte loop; so does text too long for ICU's 32-bit lengths, which leaves
  // its non-ASCII letters unchanged.
  if (ascii || text.size() > static_cast<std::size_t>(INT32_MAX)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale applies Unicode's language-independent lowercase mappings.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace quorvelin::pattern
