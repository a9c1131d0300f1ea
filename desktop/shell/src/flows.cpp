/*
 * Carries out the shell's settings toggles and timed prompts. The pause and private-mode setters
 * save through the pairing lock, then mirror the value on the tray's check item and emit
 * settings-changed; pause also stops or resumes capture around the save. tick_idle_and_nudge reads
 * recent spans, the server's thresholds and the cached running timer, then emits either the
 * no-timer nudge or the idle-return prompt. It uses nudge_shown and last_idle_prompt so that each
 * prompt shows once per occurrence. resolve_idle_return turns the page's choice into timer or
 * entry requests and resyncs the tray on success.
 */
#include "flows.hpp"

#include <limits>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "commands.hpp"
#include "quorvelin/idle.hpp"
#include "quorvelin/nudge.hpp"
#include "quorvelin/timer.hpp"
#include "sign_in.hpp"
#include "tray.hpp"

namespace quorvelin {

namespace {

// The check item of TrayMenu chosen by `pick`, copied under the tray_menu lock.
template <typename Pick>
std::shared_ptr<framework::CheckMenuItem> tray_item(AppState& state, Pick pick) {
  // A lock that cannot be taken, or no tray menu stored, gives null, so callers skip the tray
  // update.
  auto menu = state.tray_menu.lock();
  if (!menu || !**menu) return nullptr;
  return pick(***menu);
}

// Compact JSON text of one member whose value is a string.
std::string one_member(std::string_view key, std::string_view value) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body[std::string(key)] = std::string(value);
  // Compact output with invalid UTF-8 replaced; for key at and value x this is {"at":"x"}.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<void, std::string> ok_or_status(
    const std::expected<HttpResponse, std::string>& reply) {
  if (!reply) return std::unexpected(reply.error());
  // Any status outside 200 to 299 becomes its code followed by the body text, for example 404 and
  // the server's message.
  if (reply->status < 200 || reply->status > 299) {
    return std::unexpected(fmt::format("{} {}", reply->status, reply->body));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> apply_capture_paused(framework::AppHandle& app, AppState& state,
                                                      bool paused) {
  if (paused && state.capture) {
    // While the setting still says not paused, so the span up to now is stored.
    state.capture->close_open();
    state.capture->set_capture_paused(true);
  }
  const auto saved = state.pairing.with([&](Pairing& p) { return p.set_capture_paused(paused); });
  // The outer expected is the pairing lock and the inner one the save; either failure returns its
  // message.
  if (!saved) return std::unexpected(saved.error().message());
  if (!*saved) return std::unexpected(saved->error().message());
  // Resuming waits for the save, so capture restarts only once the setting says not paused.
  if (!paused && state.capture) {
    state.capture->set_capture_paused(false);
    state.capture->resample();
  }
  // Tray and event failures are ignored; the saved setting decides the result.
  if (const auto item = tray_item(state, [](const TrayMenu& m) { return m.pause; })) {
    (void)item->set_checked(paused);
  }
  (void)app.emit(events::settings_changed, nullptr);
  return {};
}

std::expected<void, std::string> set_capture_paused(framework::AppHandle& app, AppState& state,
                                                    bool paused) {
  return apply_capture_paused(app, state, paused);
}

std::expected<void, std::string> apply_private_mode(framework::AppHandle& app, AppState& state,
                                                    bool enabled) {
  const auto saved = state.pairing.with([&](Pairing& p) { return p.set_private_mode(enabled); });
  if (!saved) return std::unexpected(saved.error().message());
  if (!*saved) return std::unexpected(saved->error().message());
  if (const auto item = tray_item(state, [](const TrayMenu& m) { return m.private_; })) {
    (void)item->set_checked(enabled);
  }
  (void)app.emit(events::settings_changed, nullptr);
  return {};
}

void apply_autostart(framework::AppHandle& app, bool signed_in, bool autostart) {
  // Enabling is refused while signed out, but disabling always runs; a failure of either call is
  // ignored.
  if (autostart && !signed_in) return;
  const auto service = autostart_of(app);
  if (autostart) {
    (void)service->enable();
  } else {
    (void)service->disable();
  }
}

PromptThresholds thresholds_from(const nlohmann::json& settings) {
  const auto read = [&](const char* name, std::int64_t fallback) {
    const auto found = settings.find(name);
    // A missing key, a float, a string or any other non-integer keeps the default; negative
    // integers are kept as they are.
    if (found == settings.end()) return fallback;
    if (found->is_number_integer() && !found->is_number_unsigned()) {
      return found->get<std::int64_t>();
    }
    if (found->is_number_unsigned()) {
      const auto value = found->get<std::uint64_t>();
      // An unsigned value above the int64 maximum, such as 2^63, also falls back to the default.
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(value);
      }
    }
    return fallback;
  };
  const PromptThresholds defaults;
  return PromptThresholds{read("idleThresholdMinutes", defaults.idle_minutes),
                          read("nudgeAfterMinutes", defaults.nudge_minutes)};
}

void tick_idle_and_nudge(framework::AppHandle& app) {
  const auto state = app.try_state<AppState>();
  if (!state) return;
  // A pairing lock failure counts as signed out, so the tick does nothing.
  const auto signed_in = state->pairing.with([](Pairing& p) { return p.tokens().has_value(); });
  if (!signed_in || !*signed_in) return;

  const std::string now = timer::unix_ms_to_iso(state->clock->unix_ms());
  // now_ms comes back from the ISO text, so since and now are measured the same way; the start
  // clamps at the epoch when now is less than lookback_ms.
  const std::uint64_t now_ms = timer::parse_iso_ms(now).value_or(0);
  const std::string since = timer::unix_ms_to_iso(now_ms > lookback_ms ? now_ms - lookback_ms : 0);
  const auto spans = state->span_store->list_range(since, now);
  // A store error skips the whole tick and leaves the prompt state unchanged.
  if (!spans) return;

  PromptThresholds thresholds;
  // Only a 200 reply whose body reads as settings replaces the default thresholds.
  if (const auto reply = api_call(app, *state, "GET", "/api/settings", std::nullopt);
      reply && reply->status == 200) {
    if (const auto settings = read_settings_response(reply->body)) {
      thresholds = thresholds_from(*settings);
    }
  }

  std::optional<RunningTimer> timer;
  // The running timer is copied out, so the lock is not held during the work below.
  if (auto cached = state->running_timer.lock()) timer = **cached;
  const bool paused =
      state->pairing.with([](Pairing& p) { return p.settings().capturePaused; }).value_or(false);

  if (!timer) {
    // With no timer, any remembered away window is forgotten, so the same window can prompt again
    // once a timer runs.
    if (auto last = state->last_idle_prompt.lock()) **last = std::nullopt;
    const auto minutes = nudge::continuous_active_minutes(*spans, now);
    // A threshold below 1 turns the nudge off, and so does pausing; with a threshold of 30, 30
    // active minutes is due.
    const bool due = !paused && thresholds.nudge_minutes >= 1 &&
                     minutes >= static_cast<std::uint64_t>(thresholds.nudge_minutes);
    {
      auto shown = state->nudge_shown.lock();
      // If the flag's lock cannot be taken, no nudge is shown.
      if (!shown) return;
      // Falling below due resets the flag, so the next active stretch can nudge again.
      if (!due) {
        **shown = false;
        return;
      }
      // Already shown for this stretch: at 31 minutes after the 30-minute nudge, nothing is
      // emitted.
      if (**shown) return;
      **shown = true;
    }
    show_window(app);
    // The count is clamped, so an unsigned minute total above the int64 maximum still fits the
    // payload.
    const auto active = static_cast<std::int64_t>(
        std::min<std::uint64_t>(minutes, std::numeric_limits<std::int64_t>::max()));
    (void)app.emit(events::no_timer_nudge, NoTimerNudgeDto{active}.to_json());
    return;
  }

  // A running timer ends any nudge stretch.
  if (auto shown = state->nudge_shown.lock()) **shown = false;
  // While paused, no idle prompt is shown and the remembered window is kept.
  if (paused) return;
  const auto away = idle::idle_return_prompt(*spans, now, thresholds.idle_minutes);
  {
    auto last = state->last_idle_prompt.lock();
    if (!away) {
      if (last) **last = std::nullopt;
      return;
    }
    if (last) {
      // An away window with the same start as last time is not prompted twice; a new start
      // replaces the remembered one.
      if (**last == away->start) return;
      **last = away->start;
    }
  }
  show_window(app);
  (void)app.emit(events::idle_return_prompt,
                 IdleReturnPromptDto{timer->entry_id, away->start, away->end}.to_json());
}

std::string path_segment(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Only RFC 3986 unreserved bytes pass through; every other byte, including each byte of a
    // multi-byte UTF-8 character, becomes %XX in upper-case hex, so a b/c becomes a%20b%2Fc.
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

std::expected<void, std::string> resolve_idle_return(framework::AppHandle& app, AppState& state,
                                                     std::string_view action,
                                                     std::string_view entry_id,
                                                     std::string_view away_start,
                                                     std::string_view away_end,
                                                     const std::optional<std::string>& split_at) {
  IdleChoice::Value choice;
  if (action == "keep") {
    choice = IdleChoice::Keep{};
  } else if (action == "discard") {
    choice = IdleChoice::Discard{};
  } else if (action == "split") {
    // split_at is required only for split; keep and discard ignore it.
    if (!split_at) return std::unexpected(std::string("split needs a chosen point"));
    choice = IdleChoice::Split{*split_at};
  } else {
    return std::unexpected(fmt::format("unknown idle resolution {}", action));
  }
  const AwayWindow away{std::string(away_start), std::string(away_end)};
  const IdleResolution::Value plan = idle::plan_idle_resolution(entry_id, away, choice);

  // Starts as success, so a plan that is neither Discard nor Split sends no request and still
  // resyncs the tray.
  std::expected<void, std::string> done;
  if (const auto* discard = std::get_if<IdleResolution::Discard>(&plan)) {
    done = ok_or_status(
        api_call(app, state, "POST", "/api/timer/stop", one_member("stoppedAt", discard->stop_at)));
    // The entry is continued only after the stop succeeded; a failed stop is returned without the
    // continue.
    if (done) {
      done = ok_or_status(api_call(app, state, "POST", "/api/timer/continue",
                                   one_member("entryId", discard->entry_id)));
    }
  } else if (const auto* split = std::get_if<IdleResolution::Split>(&plan)) {
    // The entry id is percent-encoded, so it stays one path segment.
    const std::string path = fmt::format("/api/entries/{}/split", path_segment(split->entry_id));
    done = ok_or_status(api_call(app, state, "POST", path, one_member("at", split->at)));
  }
  if (!done) return done;
  // The tray is resynced only after every request has succeeded.
  sync_tray(app);
  return {};
}

}  // namespace quorvelin
