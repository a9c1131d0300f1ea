#pragma once
// The tray menu as data: what each entry is, in order, and its first state.
// Setup draws the menu from this list, so the menu's make-up is checked
// without a display.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "framework/app.hpp"

namespace quorvelin::tray_model {

// The ids of the menu's items, as its menu events report them.
namespace ids {
inline constexpr std::string_view start = "start";
inline constexpr std::string_view stop = "stop";
inline constexpr std::string_view continue_ = "continue";
inline constexpr std::string_view pause = "pause";
inline constexpr std::string_view private_ = "private";
inline constexpr std::string_view captured = "captured";
inline constexpr std::string_view open = "open";
inline constexpr std::string_view quit = "quit";
}  // namespace ids

// The tray icon's id and its tooltip until the first refresh.
inline constexpr std::string_view icon_id = "main";
inline constexpr std::string_view initial_tooltip = "Quorvelin";

enum class EntryKind { Item, Check, Separator };

struct Entry {
  EntryKind kind = EntryKind::Item;
  std::string id;     // empty for a separator
  std::string label;  // empty for a separator
  bool enabled = true;
  bool checked = false;  // check items only

  bool operator==(const Entry&) const = default;
};

// The menu from top to bottom: Start, Stop, Continue, a separator, the two
// check items with the loaded settings' states, What I captured today, a
// separator, Open Quorvelin and Quit. No entry has a keyboard accelerator.
std::vector<Entry> entries(bool capture_paused, bool private_mode);

// The drawn menu, and the five items whose state the shell changes later.
struct Built {
  std::shared_ptr<framework::Menu> menu;
  TrayMenu items;
};

// Makes every entry and the menu with the framework; the first failure is
// the framework's error text.
std::expected<Built, std::string> build(framework::AppHandle& app,
                                        const std::vector<Entry>& entries);

// The tray icon's image: 44 x 44 pixels, RGBA, black on transparent, for the
// desktop to tint.
const std::vector<std::uint8_t>& icon_png();

}  // namespace quorvelin::tray_model
