/*
 * Validates a device name and derives a default name from the host name. A name is accepted only
 * if, after trimming, it is non-empty, within the byte limit, valid UTF-8 and free of refused code
 * points. `device_name` returns an empty string whenever the host name cannot be read or would be
 * refused.
 */
#include "quorvelin/device.hpp"

#include <unistd.h>

#include <climits>
#include <vector>

#include <unicode/utf8.h>

#include "quorvelin/text.hpp"

namespace quorvelin::device {
namespace {

// Control characters, zero-width and joiner characters, direction marks,
// embeddings, overrides, isolates and the byte-order mark.
bool is_refused(char32_t c) noexcept {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF;
}

// Text is valid exactly when repairing it changes nothing.
bool is_valid_utf8(std::string_view s) { return text::to_valid_utf8(s) == s; }

}  // namespace

std::optional<std::string> normalise_device_name(std::string_view input) {
  const std::string_view name = text::trim(input);
  // The size limit counts bytes of the trimmed name, not characters.
  if (name.empty() || name.size() > max_device_name_bytes || !is_valid_utf8(name)) {
    return std::nullopt;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // U8_NEXT advances `i` by one sequence and sets `c` negative for an ill-formed one.
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || is_refused(static_cast<char32_t>(c))) return std::nullopt;
  }
  return std::string(name);
}

std::string device_name() {
  long max = ::sysconf(_SC_HOST_NAME_MAX);
  // sysconf can report no limit or fail, so the compile-time maximum is used instead.
  if (max <= 0) max = HOST_NAME_MAX;
  std::vector<char> buffer(static_cast<std::size_t>(max) + 1, '\0');
  if (::gethostname(buffer.data(), buffer.size()) != 0) return {};
  // gethostname may leave a truncated name unterminated, and the extra byte keeps this terminator
  // inside the buffer.
  buffer.back() = '\0';
  const std::string host(buffer.data());
  if (!is_valid_utf8(host)) return {};
  // A refused host name becomes an empty string, not an error.
  return normalise_device_name(host).value_or(std::string{});
}

}  // namespace quorvelin::device
