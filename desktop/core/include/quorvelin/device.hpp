#pragma once
// This machine's name as the server sees it: the host name, trimmed, or the
// empty text when there is no acceptable one.

#include <optional>
#include <string>
#include <string_view>

namespace quorvelin::device {

// The largest device name in UTF-8 bytes. Longer names are refused, not cut.
inline constexpr std::size_t max_device_name_bytes = 64;

// The cleaned host name, or the empty text when the host name is unknown, not
// UTF-8 or not acceptable.
std::string device_name();

// `text` trimmed of Unicode white space, when what is left is 1 to 64 bytes
// long and holds no control, invisible or direction-changing character;
// otherwise nothing.
std::optional<std::string> normalise_device_name(std::string_view text);

}  // namespace quorvelin::device
