#pragma once
// Small UTF-8 helpers shared by the modules that read outside text.

#include <string>
#include <string_view>

namespace quorvelin::text {

// True for the code points of Unicode's White_Space property.
bool is_unicode_space(char32_t c) noexcept;

// Removes Unicode white space at both ends. Invalid UTF-8 is left as it is.
std::string_view trim(std::string_view s) noexcept;

// True when `index` is at the end of `s` or at a byte that begins a UTF-8
// sequence (that is, not a continuation byte).
bool is_char_boundary(std::string_view s, std::size_t index) noexcept;

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view s);

}  // namespace quorvelin::text
