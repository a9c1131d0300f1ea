#pragma once
// The user's switches (pause, private mode, start at login) and the two
// prompts: welcome back after an absence while a timer runs, and the nudge
// after a stretch of work without a timer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "framework/app.hpp"

namespace quorvelin {

// --- pause, private mode, start at login ---------------------------------------

// Pausing closes the open span first, then pauses the engine; resuming
// unpauses it and samples at once. The setting is written in between; the
// tray's check follows and "settings-changed" is emitted.
std::expected<void, std::string> apply_capture_paused(framework::AppHandle& app, AppState& state,
                                                      bool paused);
// The page's set_capture_paused.
std::expected<void, std::string> set_capture_paused(framework::AppHandle& app, AppState& state,
                                                    bool paused);
// Private mode: the setting, the tray's check, "settings-changed".
std::expected<void, std::string> apply_private_mode(framework::AppHandle& app, AppState& state,
                                                    bool enabled);
// Start at login: on when signed in with `autostart` on, off whenever
// `autostart` is off, untouched otherwise. Failures are dropped.
void apply_autostart(framework::AppHandle& app, bool signed_in, bool autostart);

// --- the prompts ---------------------------------------------------------------

// How far back the prompts look for spans.
inline constexpr std::uint64_t lookback_ms = 43'200'000;

// The two server settings the prompts follow.
struct PromptThresholds {
  std::int64_t idle_minutes = 10;
  std::int64_t nudge_minutes = 20;

  bool operator==(const PromptThresholds&) const = default;
};

// The thresholds from the "settings" object of GET /api/settings; a value
// counts only as a JSON integer that fits in 64 signed bits.
PromptThresholds thresholds_from(const nlohmann::json& settings);

// The 30-second check, on the ticker thread after sync_tray: the welcome-back
// prompt once per absence while a timer runs, the nudge once per stretch of
// work while none runs.
void tick_idle_and_nudge(framework::AppHandle& app);

// The page's answer to the welcome-back prompt: "keep", "discard" or "split"
// (with `split_at`), carried out on the server, then sync_tray.
std::expected<void, std::string> resolve_idle_return(framework::AppHandle& app, AppState& state,
                                                     std::string_view action,
                                                     std::string_view entry_id,
                                                     std::string_view away_start,
                                                     std::string_view away_end,
                                                     const std::optional<std::string>& split_at);

// `text` as one URL path segment: unreserved ASCII kept, every other byte
// percent-encoded.
std::string path_segment(std::string_view text);

}  // namespace quorvelin
