#pragma once
// What every fuzz target shares: a check that stops the run with a message
// (libFuzzer then keeps the input as a crash), and small helpers for
// turning the fuzzer's bytes into text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "quorvelin/text.hpp"

#define QV_FUZZ_CHECK(condition, what)                                               \
  do {                                                                               \
    if (!(condition)) {                                                              \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n  (%s)\n", __FILE__,     \
                   __LINE__, what, #condition);                                      \
      std::abort();                                                                  \
    }                                                                                \
  } while (false)

// The same, also printing the text the check was about.
#define QV_FUZZ_CHECK_ABOUT(condition, what, text)                                   \
  do {                                                                               \
    if (!(condition)) {                                                              \
      const std::string_view about_ = (text);                                        \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n  (%s)\n  about: %.*s\n", \
                   __FILE__, __LINE__, what, #condition, static_cast<int>(about_.size()), \
                   about_.data());                                                   \
      std::abort();                                                                  \
    }                                                                                \
  } while (false)

namespace quorvelin::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) noexcept {
  return {reinterpret_cast<const char*>(data), size};
}

// The text before the first line break and the text after it (empty when
// there is none).
inline std::pair<std::string_view, std::string_view> split_line(std::string_view text) noexcept {
  const std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return {text, {}};
  return {text.substr(0, nl), text.substr(nl + 1)};
}

inline bool is_valid_utf8(std::string_view text) { return text::to_valid_utf8(text) == text; }

}  // namespace quorvelin::fuzz
