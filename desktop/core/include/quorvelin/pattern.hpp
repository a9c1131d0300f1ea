#pragma once
// The regular-expression dialect of the title rules, on top of RE2.
//
// The title rules and the user's own title patterns are written in a
// Perl-style dialect whose \s and \S are Unicode white space. RE2 matches in
// linear time and bounds the compiled size, but its \s, \S and \b are ASCII,
// so every pattern is translated before it is compiled: \s and \S (inside
// and outside classes) become the Unicode White_Space set and its
// complement. The fixed rules also get Unicode word edges: a \b at the start
// or end of an alternative becomes "start of text or a non-word character"
// and "a non-word character or end of text" with a Unicode word class, which
// gives the same yes/no answer for a search. A user pattern's own \b stays
// RE2's ASCII word edge.
//
// Internal to the privacy and browser modules; public only so that the
// tests can reach it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace quorvelin::pattern {

// The compiled-size limit of a title pattern, in bytes of the engine's own
// measure.
inline constexpr std::int64_t MAX_COMPILED_SIZE = 1'000'000;

enum class WordEdges {
  Engine,   // \b stays the engine's ASCII word edge (the user's patterns)
  Unicode,  // \b at either end of an alternative becomes a Unicode word edge
};

// Rewrites a pattern of the dialect into RE2 syntax (see above). Text that is
// not a pattern is passed on unchanged for the engine to refuse.
std::string translate(std::string_view pattern, WordEdges edges);

// A compiled pattern. Immutable and safe to share between threads.
class Compiled {
 public:
  explicit Compiled(std::shared_ptr<const re2::RE2> engine) noexcept;

  // True when the pattern matches anywhere in `text`.
  [[nodiscard]] bool search(std::string_view text) const;

  [[nodiscard]] const re2::RE2& engine() const noexcept { return *engine_; }

 private:
  std::shared_ptr<const re2::RE2> engine_;
};

// Compiles a title pattern with the engine's default options and the size
// limit; nothing when it does not parse (look-around and back-references do
// not) or is too large. Nothing is logged.
std::optional<Compiled> compile_uncached(std::string_view pattern, WordEdges edges);

// The same, remembering the outcome by pattern text: the deny list is built
// again for every span, and compiling a Unicode-aware pattern costs
// milliseconds where a look-up costs nanoseconds.
std::optional<Compiled> compile(std::string_view pattern, WordEdges edges = WordEdges::Engine);

// A fixed pattern of the program, compiled without the size limit. One that
// does not compile is a programming error: the process stops with `failure`.
Compiled compile_fixed(std::string_view pattern, WordEdges edges, std::string_view failure);

// Full Unicode lower-casing (language-neutral, including the context rules
// such as the final sigma). Invalid UTF-8 becomes U+FFFD.
std::string lower(std::string_view text);

}  // namespace quorvelin::pattern
