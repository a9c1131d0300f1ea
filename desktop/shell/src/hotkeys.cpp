#include "hotkeys.hpp"

#include <optional>

#include "app_state.hpp"

namespace quorvelin {

std::expected<void, std::string> register_hotkeys(framework::AppHandle& app,
                                                  std::string_view hotkey,
                                                  std::string_view pause_hotkey) {
  for (const std::string_view text : {hotkey, pause_hotkey}) {
    auto shortcut = framework::parse_accelerator(text);
    if (!shortcut) continue;
    if (auto registered = app.global_shortcuts().register_shortcut(*shortcut); !registered) {
      return std::unexpected(registered.error().message());
    }
  }
  return {};
}

void handle_hotkey(framework::AppHandle& app, const framework::Shortcut& shortcut,
                   framework::ShortcutState state, const HotkeyAction& toggle_timer,
                   const HotkeyAction& toggle_pause) {
  if (state != framework::ShortcutState::Pressed) return;
  const auto run = [&app](const HotkeyAction& action) {
    if (action) action(app);
  };

  auto app_state = app.try_state<AppState>();
  if (!app_state) return run(toggle_timer);
  auto pause = app_state->pairing.with([](Pairing& pairing) -> std::optional<framework::Shortcut> {
    auto parsed = framework::parse_accelerator(pairing.settings().pauseHotkey);
    if (!parsed) return std::nullopt;
    return *parsed;
  });
  if (pause && *pause && **pause == shortcut) return run(toggle_pause);
  run(toggle_timer);
}

}  // namespace quorvelin
