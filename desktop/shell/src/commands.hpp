#pragma once
// The native end of the page's bridge: the fourteen commands the page may
// invoke, the records the shell sends it, and the five events.
//
// A command's failure reaches the page as its plain message text. Commands
// run on the main thread, except sign_in, get_access_token and
// refresh_access_token, whose bodies block (network, keychain, the browser)
// and run on the framework's blocking pool.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "framework/app.hpp"
#include "quorvelin/pairing.hpp"
#include "quorvelin/span.hpp"

namespace quorvelin {

namespace events {
inline constexpr std::string_view auth_changed = "auth-changed";
inline constexpr std::string_view settings_changed = "settings-changed";
inline constexpr std::string_view show_captured_today = "show-captured-today";
inline constexpr std::string_view idle_return_prompt = "idle-return-prompt";
inline constexpr std::string_view no_timer_nudge = "no-timer-nudge";
}  // namespace events

// The reply of desktop_state.
struct DesktopStateDto {
  bool signedIn = false;
  std::string serverUrl;
  std::string deviceName;
  bool capturePaused = false;
  bool privateMode = false;
  bool captureSupported = true;
  Permissions permissions;
  std::optional<std::string> signedOutReason;

  static DesktopStateDto from(const PairingSnapshot& snapshot, const Permissions& permissions);
  // Every key, in this order, `signedOutReason` null when there is no notice.
  [[nodiscard]] nlohmann::ordered_json to_json() const;
};

// The payload of "idle-return-prompt".
struct IdleReturnPromptDto {
  std::string entryId;
  std::string awayStart;
  std::string awayEnd;

  [[nodiscard]] nlohmann::ordered_json to_json() const;
};

// The payload of "no-timer-nudge".
struct NoTimerNudgeDto {
  std::int64_t activeMinutes = 0;

  [[nodiscard]] nlohmann::ordered_json to_json() const;
};

// Bodies of commands that live in other parts of the shell and are handed in
// when the command handler is installed.
struct CommandBodies {
  // The capture path's accept-and-store for a span from the page: true when
  // stored, false when the privacy filter dropped it, else the error text.
  std::function<std::expected<bool, std::string>(AppState&, const Span&)> record_span;
};

// The names served, in the order the page's permission lists them.
const std::vector<std::string>& served_commands();

// Serves one invocation: answers it (now, or later from the blocking pool)
// and returns true for a name it serves; returns false, leaving the
// invocation alone, for any other name.
bool dispatch_command(framework::AppHandle& app, framework::Invocation& invocation,
                      const CommandBodies& bodies);

// The handler the application builder installs.
framework::CommandHandler command_handler(CommandBodies bodies);

// The desktop state: pairing lock, then the permissions lock inside it.
std::expected<DesktopStateDto, std::string> desktop_state(AppState& state);

// The spans stored for the current UTC day, in the store's order.
std::expected<std::vector<StoredSpan>, std::string> captured_today(AppState& state);

// Moves the accessibility state from not asked to asked, tells the page and
// opens the system's accessibility settings.
std::expected<void, std::string> request_accessibility_permission(framework::AppHandle& app,
                                                                  AppState& state);

// Where the accessibility settings are opened.
inline constexpr std::string_view accessibility_settings_url =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

}  // namespace quorvelin
