#pragma once
// Shortcut texts such as "CommandOrControl+Shift+S": modifiers and one key,
// joined by "+". "CommandOrControl" means Control on this platform.

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/error.hpp"

namespace quorvelin::framework {

enum Modifier : std::uint8_t {
  ModControl = 1U << 0U,
  ModShift = 1U << 1U,
  ModAlt = 1U << 2U,
  ModSuper = 1U << 3U,
};

struct Shortcut {
  std::uint8_t modifiers = 0;  // Modifier bits
  std::string key;             // the X keysym name of the key ("s", "F5", "space")

  bool operator==(const Shortcut&) const = default;

  // The canonical text, modifiers first: "Control+Shift+S".
  [[nodiscard]] std::string to_string() const;
};

enum class ShortcutState { Pressed, Released };

// Parses a shortcut text. Parts are compared without regard to case and may
// carry spaces around them. Fails with an InvalidAccelerator error naming the
// text and the reason.
Result<Shortcut> parse_accelerator(std::string_view text);

}  // namespace quorvelin::framework
