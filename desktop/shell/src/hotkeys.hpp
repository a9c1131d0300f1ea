#pragma once
// The two system-wide hotkeys: the timer hotkey toggles the server's timer,
// the pause hotkey toggles capture.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace quorvelin {

// Registers the timer hotkey, then the pause hotkey. A text that does not
// parse as a shortcut is skipped without a message; a grab the shortcut
// service refuses is an error with the service's text.
std::expected<void, std::string> register_hotkeys(framework::AppHandle& app,
                                                  std::string_view hotkey,
                                                  std::string_view pause_hotkey);

using HotkeyAction = std::function<void(framework::AppHandle&)>;

// A press of the current pause hotkey toggles the pause; any other press
// toggles the timer, and so does every press when the application state is
// missing, its pairing lock is poisoned or the pause hotkey does not parse.
// Releases are ignored.
void handle_hotkey(framework::AppHandle& app, const framework::Shortcut& shortcut,
                   framework::ShortcutState state, const HotkeyAction& toggle_timer,
                   const HotkeyAction& toggle_pause);

}  // namespace quorvelin
