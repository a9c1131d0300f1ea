#pragma once
// Start-up of the shell: `shell_setup`, called once on the main thread when
// the event loop is ready and the main window exists, and the handlers the
// builder installs for window closes, run-loop events, second launches and
// the global hotkeys.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "quorvelin/capture_engine.hpp"
#include "quorvelin/http.hpp"
#include "quorvelin/keychain.hpp"
#include "quorvelin/timer.hpp"
#include "ticker.hpp"

namespace quorvelin {

// The system services setup connects to. The program uses the real ones;
// tests put fakes in their place.
struct Platform {
  std::function<std::shared_ptr<Keychain>()> keychain;
  std::function<std::shared_ptr<Http>()> http;
  std::function<std::string()> device_name;
  // Opened during setup, once the toolkit holds the display.
  std::function<std::expected<std::shared_ptr<Workspace>, std::string>()> workspace;
  std::shared_ptr<Clock> clock;
  // Starts the ticker's thread; the error is the system's text. Empty: a
  // detached thread of its own.
  std::function<std::expected<void, std::string>(std::function<void()>)> spawn_ticker;
};

// The parts of the shell that start-up calls into but that live in their own
// modules: the tray refresh and its actions, the prompts, the page's
// commands, the update checker and the crash test. An empty hook does
// nothing.
struct ShellHooks {
  using Step = std::function<void(framework::AppHandle&)>;

  Step sync_tray;
  Step apply_tray;
  Step tick_idle_and_nudge;
  Step show_window;
  Step toggle_timer;
  Step toggle_pause;
  framework::MenuEventHandler handle_tray_menu;
  framework::CommandHandler dispatch_command;

  // The crash-test submenu, when it is switched on.
  std::function<std::expected<std::shared_ptr<framework::Submenu>, std::string>(
      framework::AppHandle&)>
      crash_test_submenu;
  // Creates the update state on the tray menu; returns the step that
  // registers it, which setup runs right after the application state.
  std::function<std::expected<std::function<void()>, std::string>(framework::AppHandle&,
                                                                  std::shared_ptr<framework::Menu>)>
      updates_new;
  // Starts the update checker's thread.
  std::function<std::expected<void, std::string>(framework::AppHandle&)> start_updates;
};

// The configuration directory's files.
inline constexpr std::string_view settings_file = "settings.json";
inline constexpr std::string_view tokens_file = "tokens";
inline constexpr std::string_view activity_file = "activity.sqlite";

// Creates the configuration directory and any missing parents. The directory
// itself is made private to the user (0700): it holds the token file and the
// history of window titles. An existing directory is left as it is.
std::expected<void, std::string> create_config_dir(const std::filesystem::path& dir);

// The one-time setup, in order: the configuration directory, the token
// store, the span store, the HTTP client, the device name, the pairing,
// start at login, the tray menu, the crash-test submenu, the update state,
// the tray icon, the capture engine, the application state, the first
// permission poll, the workspace observers, the hotkeys, the ticker, the
// first tray refresh and the update checker. The first failing step ends
// setup with its error text.
std::expected<void, std::string> shell_setup(framework::AppHandle& app, const Platform& platform,
                                             const ShellHooks& hooks);

// A close request hides the window instead; other window events are ignored.
void handle_window_close(framework::Window& window, framework::WindowEvent& event);

// On exit, writes the open span with its end now.
void handle_run_event(framework::AppHandle& app, framework::RunEvent event);

// A second launch shows the main window of this copy.
void handle_second_launch(framework::AppHandle& app, const ShellHooks& hooks);

}  // namespace quorvelin
