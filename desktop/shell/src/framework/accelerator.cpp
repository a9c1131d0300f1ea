/*
 * Turns shortcut text into a Shortcut and back into canonical text. parse_accelerator splits the
 * text on '+', trims each part and lower-cases it, then tries it first as a modifier and then as a
 * key. Modifier bits are OR'd together, and exactly one key must come last. key_of maps each
 * accepted key spelling to a keysym name. to_string writes the modifiers in a fixed order and
 * upper-cases a single-letter key.
 */
#include "framework/accelerator.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

namespace quorvelin::framework {
namespace {

// Only ASCII A–Z change; the unsigned char lambda parameter keeps bytes above 127 from reaching
// the comparison as negative values, and they pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

// Only spaces and tabs are stripped, so other whitespace inside a part makes it an unknown key.
std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Expects a lower-cased token and does a linear search; "altgr" sets the same bit as "alt".
std::optional<std::uint8_t> modifier_of(std::string_view token) {
  static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 14> table{{
      {"commandorcontrol", ModControl},
      {"commandorctrl", ModControl},
      {"cmdorcontrol", ModControl},
      {"cmdorctrl", ModControl},
      {"control", ModControl},
      {"ctrl", ModControl},
      {"shift", ModShift},
      {"alt", ModAlt},
      {"option", ModAlt},
      {"altgr", ModAlt},
      {"super", ModSuper},
      {"meta", ModSuper},
      {"command", ModSuper},
      {"cmd", ModSuper},
  }};
  for (const auto& [name, bit] : table) {
    if (name == token) return bit;
  }
  return std::nullopt;
}

// Named keys: the accepted names (lower case) and their keysym names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 52> named_keys{{
    {"space", "space"},
    {"enter", "Return"},
    {"return", "Return"},
    {"tab", "Tab"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"arrowup", "Up"},
    {"arrowdown", "Down"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"minus", "minus"},
    {"-", "minus"},
    {"equal", "equal"},
    {"=", "equal"},
    {"plus", "plus"},
    {"comma", "comma"},
    {",", "comma"},
    {"period", "period"},
    {".", "period"},
    {"slash", "slash"},
    {"/", "slash"},
    {"backslash", "backslash"},
    {"\\", "backslash"},
    {"semicolon", "semicolon"},
    {";", "semicolon"},
    {"quote", "apostrophe"},
    {"'", "apostrophe"},
    {"bracketleft", "bracketleft"},
    {"[", "bracketleft"},
    {"bracketright", "bracketright"},
    {"]", "bracketright"},
    {"backquote", "grave"},
    {"`", "grave"},
    {"printscreen", "Print"},
    {"pause", "Pause"},
    {"capslock", "Caps_Lock"},
    {"numlock", "Num_Lock"},
    {"scrolllock", "Scroll_Lock"},
    {"menu", "Menu"},
    {"contextmenu", "Menu"},
}};

// Takes a lower-cased token: "keya" becomes "a" and "digit5" becomes "5", so browser-style key
// codes are accepted.
std::optional<std::string> key_of(std::string_view token) {
  if (token.size() == 4 && token.starts_with("key") && token[3] >= 'a' && token[3] <= 'z') {
    token.remove_prefix(3);
  } else if (token.size() == 6 && token.starts_with("digit") && token[5] >= '0' &&
             token[5] <= '9') {
    token.remove_prefix(5);
  }
  if (token.size() == 1 &&
      ((token[0] >= 'a' && token[0] <= 'z') || (token[0] >= '0' && token[0] <= '9'))) {
    return std::string(token);
  }
  // Function keys F1–F24 only: "f5" gives "F5", while "f0", "f05" and "f25" are rejected; a lone
  // "f" was already taken as a letter above.
  if (token.size() >= 2 && token.size() <= 3 && token[0] == 'f') {
    int n = 0;
    for (char c : token.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (token[1] != '0' && n >= 1 && n <= 24) return fmt::format("F{}", n);
    return std::nullopt;
  }
  for (const auto& [name, keysym] : named_keys) {
    if (name == token) return std::string(keysym);
  }
  return std::nullopt;
}

// The error text quotes the whole input, e.g. "\"Ctrl+Q+W\": more than one key".
std::unexpected<FrameworkError> invalid(std::string_view text, std::string_view reason) {
  return fail(FrameworkError::Kind::InvalidAccelerator, fmt::format("\"{}\": {}", text, reason));
}

}  // namespace

std::string Shortcut::to_string() const {
  std::string out;
  auto add = [&](std::string_view part) {
    if (!out.empty()) out += '+';
    out += part;
  };
  // The output order is Control, Alt, Shift, Super whatever the bit order, so the bits
  // ModShift|ModControl with key "s" give "Control+Shift+S".
  if ((modifiers & ModControl) != 0) add("Control");
  if ((modifiers & ModAlt) != 0) add("Alt");
  if ((modifiers & ModShift) != 0) add("Shift");
  if ((modifiers & ModSuper) != 0) add("Super");
  // Only a single letter is upper-cased; keysym names such as "space" or "F5" are written as
  // stored.
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') {
    add(std::string(1, static_cast<char>(key[0] - 'a' + 'A')));
  } else {
    add(key);
  }
  return out;
}

Result<Shortcut> parse_accelerator(std::string_view text) {
  Shortcut shortcut;
  bool have_key = false;
  std::string_view rest = text;
  // Whitespace-only text reports "no key" rather than "empty part".
  if (trim_spaces(rest).empty()) return invalid(text, "no key");
  for (;;) {
    // "+" as the last part is the plus key only when written as "Plus".
    const auto plus = rest.find('+');
    const std::string_view part = trim_spaces(rest.substr(0, plus));
    // Catches doubled or trailing separators, e.g. the middle part of "Control++S".
    if (part.empty()) return invalid(text, "empty part");
    const std::string token = lower(part);
    if (auto bit = modifier_of(token)) {
      // Modifiers must come before the key, so "S+Shift" fails; repeating a modifier such as
      // "Ctrl+Control+S" only sets its bit again.
      if (have_key) return invalid(text, "a modifier after the key");
      shortcut.modifiers = static_cast<std::uint8_t>(shortcut.modifiers | *bit);
    } else if (auto key = key_of(token)) {
      if (have_key) return invalid(text, "more than one key");
      shortcut.key = std::move(*key);
      have_key = true;
    } else {
      return invalid(text, fmt::format("unknown key \"{}\"", part));
    }
    if (plus == std::string_view::npos) break;
    rest = rest.substr(plus + 1);
  }
  // Catches texts made only of modifiers, e.g. "Control+Shift".
  if (!have_key) return invalid(text, "no key");
  return shortcut;
}

}  // namespace quorvelin::framework
