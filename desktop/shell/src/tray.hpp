#pragma once
// The tray: its tooltip and item states kept in step with the sign-in, the
// user's switches and the server's running timer; the timer actions (start,
// stop, continue) on the server; what the items and the two hotkeys do.
//
// The server's timer is the truth: the shell caches what GET /api/timer says
// and never decides locally that a timer runs. Every failure on the tray and
// hotkey roads is dropped; the page's start_timer gets the error text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_state.hpp"
#include "framework/app.hpp"
#include "server_replies.hpp"

namespace quorvelin {

namespace tray {
inline constexpr std::string_view icon_id = "main";
inline constexpr std::string_view main_window = "main";
inline constexpr std::string_view product_name = "Quorvelin";
}  // namespace tray

namespace timer {
// "Quorvelin" without a timer; else the elapsed time since its start as
// H:MM:SS, followed by " · " and the trimmed project name when there is one.
std::string tray_tooltip(const std::optional<RunningTimer>& timer, std::uint64_t now_ms);
}  // namespace timer

// --- tray upkeep and actions ---------------------------------------------------

// Sets the tooltip and the items from the application state; no server call.
void apply_tray(framework::AppHandle& app);

// Reads the running timer (and, for an unknown project, the project names)
// from the server, caches it, then applies the tray.
void sync_tray(framework::AppHandle& app);

// POST `path` with "{}" through the authorized call, then sync_tray whatever
// the outcome. Errors: "app not ready", the call's text, or "STATUS BODY".
std::expected<void, std::string> timer_action(framework::AppHandle& app, std::string_view path);

// The page's start_timer.
std::expected<void, std::string> start_timer(framework::AppHandle& app);

// The timer hotkey: stop a running timer, else start one; signed out, bring
// the window forward to sign in. Never continues a stopped entry.
void toggle_timer(framework::AppHandle& app);

// The pause hotkey and the "pause" item: the opposite of the setting.
void toggle_pause(framework::AppHandle& app);

// Restores, shows and focuses the main window.
void show_window(framework::AppHandle& app);

// The main window forward, then "show-captured-today".
void show_captured_today(framework::AppHandle& app);

// The tray's menu events. Returns false for an id that is not one of the
// shell's own items (the update item, the crash-test items), which the caller
// routes on.
bool handle_tray_menu(framework::AppHandle& app, const std::string& id);

// Writes the open span with its end now, for the exit path.
void flush_capture(framework::AppHandle& app);

}  // namespace quorvelin
