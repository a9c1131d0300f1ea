/*
 * Keeps the tray icon's tooltip and menu items in step with the application state and drives the
 * server's timer. `sync_tray` fetches the running timer, and project names when needed, through
 * the authorized call and stores it in the `running_timer` cache. `apply_tray` then redraws from
 * that cache and the pairing settings without calling the network. The timer actions POST and then
 * sync, so the tray follows the server whether or not the action worked. Functions that look up
 * `AppState` do nothing, or report "app not ready", until it is registered.
 */
#include "tray.hpp"

#include <vector>

#include <fmt/format.h>

#include "commands.hpp"
#include "flows.hpp"
#include "quorvelin/text.hpp"
#include "quorvelin/timer.hpp"
#include "sign_in.hpp"

namespace quorvelin {

namespace timer {

// Whole seconds since the start; a start that cannot be parsed, or is not before now, gives
// 0:00:00. Example: a start 3,725,000 ms before now gives 3725 s, shown as "1:02:05". Hours are
// neither padded nor capped. A name that trims to empty adds nothing.
std::string tray_tooltip(const std::optional<RunningTimer>& timer, std::uint64_t now_ms) {
  if (!timer) return std::string(tray::product_name);
  std::uint64_t elapsed = 0;
  if (const auto start = parse_iso_ms(timer->start); start && now_ms > *start) {
    elapsed = (now_ms - *start) / 1000;
  }
  std::string text =
      fmt::format("{}:{:02}:{:02}", elapsed / 3600, (elapsed % 3600) / 60, elapsed % 60);
  if (timer->project_name) {
    const std::string_view label = text::trim(*timer->project_name);
    if (!label.empty()) text += fmt::format(" · {}", label);
  }
  return text;
}

}  // namespace timer

namespace {

// True while the pairing holds tokens; a poisoned lock counts as signed out.
bool is_signed_in(AppState& state) {
  return state.pairing.with([](Pairing& p) { return p.tokens().has_value(); }).value_or(false);
}

// A failed lock reads as no timer; the cached value is copied out.
std::optional<RunningTimer> cached_timer(AppState& state) {
  auto guard = state.running_timer.lock();
  if (!guard) return std::nullopt;
  return **guard;
}

// The name of `project_id` from the cached map, fetching the project list
// when the map does not know it.
std::optional<std::string> project_label(framework::AppHandle& app, AppState& state,
                                         const std::string& project_id) {
  // The lock taken for this lookup ends with the `if`, so it is not held across the network call
  // that follows.
  if (auto names = state.project_names.lock()) {
    if (const auto found = (*names)->find(project_id); found != (*names)->end()) {
      return found->second;
    }
  }
  // On a miss the whole map is replaced by the server's list, so projects gone from the server
  // leave the cache. Any failure gives no label, and the tooltip then shows the time alone.
  const auto reply = api_call(app, state, "GET", "/api/projects", std::nullopt);
  if (!reply || reply->status != 200) return std::nullopt;
  const auto rows = read_projects_response(reply->body);
  if (!rows) return std::nullopt;
  auto names = state.project_names.lock();
  if (!names) return std::nullopt;
  (*names)->clear();
  for (const auto& [id, name] : *rows) (**names)[id] = name;
  if (const auto found = (*names)->find(project_id); found != (*names)->end()) {
    return found->second;
  }
  return std::nullopt;
}

// A failed call, a status other than 200, an unreadable body or a reply with no timer all give
// nothing, which the caller caches as not running.
std::optional<RunningTimer> fetch_running_timer(framework::AppHandle& app, AppState& state) {
  const auto reply = api_call(app, state, "GET", "/api/timer", std::nullopt);
  if (!reply || reply->status != 200) return std::nullopt;
  const auto read = read_timer_response(reply->body);
  if (!read || !*read) return std::nullopt;
  const TimerEntry& entry = **read;
  RunningTimer timer{entry.id, entry.startedAt, std::nullopt};
  if (entry.projectId) timer.project_name = project_label(app, state, *entry.projectId);
  return timer;
}

}  // namespace

void apply_tray(framework::AppHandle& app) {
  const auto state = app.try_state<AppState>();
  if (!state) return;
  const bool signed_in = is_signed_in(*state);
  const bool paused =
      state->pairing.with([](Pairing& p) { return p.settings().capturePaused; }).value_or(false);
  const std::optional<RunningTimer> timer = cached_timer(*state);

  if (const auto icon = app.tray_by_id(tray::icon_id)) {
    (void)icon->set_tooltip(timer::tray_tooltip(timer, state->clock->unix_ms()));
  }

  // Copy the items (and the private-mode setting, pairing inside tray_menu)
  // and let go of both locks before any change: a change made off the main
  // thread waits for it.
  std::optional<TrayMenu> items;
  bool private_mode = false;
  if (auto menu = state->tray_menu.lock()) {
    items = **menu;
    private_mode =
        state->pairing.with([](Pairing& p) { return p.settings().privateMode; }).value_or(false);
  }
  if (!items) return;
  // Example: signed in with a timer running enables only stop among these three; signed out
  // disables all three.
  const bool running = timer.has_value();
  if (items->start) (void)items->start->set_enabled(signed_in && !running);
  if (items->stop) (void)items->stop->set_enabled(signed_in && running);
  if (items->continue_) (void)items->continue_->set_enabled(signed_in && !running);
  if (items->pause) (void)items->pause->set_checked(paused);
  if (items->private_) (void)items->private_->set_checked(private_mode);
}

// Signed out, no call is made and the cache is set to no timer.
void sync_tray(framework::AppHandle& app) {
  const auto state = app.try_state<AppState>();
  if (!state) return;
  std::optional<RunningTimer> timer;
  if (is_signed_in(*state)) {
    timer = fetch_running_timer(app, *state);
    // The calls may have found the sign-in refused and ended it.
    if (!is_signed_in(*state)) (void)app.emit(events::auth_changed, false);
  }
  // If the cache lock fails, the write is skipped but the tray is still applied from whatever the
  // cache holds.
  if (auto cache = state->running_timer.lock()) **cache = std::move(timer);
  apply_tray(app);
}

// Success unless the call fails or the status is outside 200–299, which gives, for example, "409 "
// followed by the body.
std::expected<void, std::string> timer_action(framework::AppHandle& app, std::string_view path) {
  const auto state = app.try_state<AppState>();
  if (!state) return std::unexpected(std::string("app not ready"));
  std::expected<void, std::string> outcome;
  const auto reply = api_call(app, *state, "POST", path, std::string_view("{}"));
  if (!reply) {
    outcome = std::unexpected(reply.error());
  } else if (reply->status < 200 || reply->status > 299) {
    outcome = std::unexpected(fmt::format("{} {}", reply->status, reply->body));
  }
  sync_tray(app);
  return outcome;
}

std::expected<void, std::string> start_timer(framework::AppHandle& app) {
  return timer_action(app, "/api/timer/start");
}

// Whether to stop or start is taken from the cached timer, not from a fresh server read.
void toggle_timer(framework::AppHandle& app) {
  const auto state = app.try_state<AppState>();
  if (!state) return;
  const bool running = cached_timer(*state).has_value();
  if (!is_signed_in(*state)) {
    show_window(app);
    return;
  }
  (void)timer_action(app, running ? "/api/timer/stop" : "/api/timer/start");
}

// `paused` is the new value, the opposite of the current setting; if the pairing lock fails, it
// pauses.
void toggle_pause(framework::AppHandle& app) {
  const auto state = app.try_state<AppState>();
  if (!state) return;
  const bool paused =
      state->pairing.with([](Pairing& p) { return !p.settings().capturePaused; }).value_or(true);
  (void)apply_capture_paused(app, *state, paused);
}

void show_window(framework::AppHandle& app) {
  const auto window = app.get_window(tray::main_window);
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

void show_captured_today(framework::AppHandle& app) {
  show_window(app);
  (void)app.emit(events::show_captured_today, nullptr);
}

// Each action's own result is dropped; a known id returns true even when the state is missing.
bool handle_tray_menu(framework::AppHandle& app, const std::string& id) {
  if (id == "start") {
    (void)timer_action(app, "/api/timer/start");
  } else if (id == "stop") {
    (void)timer_action(app, "/api/timer/stop");
  } else if (id == "continue") {
    (void)timer_action(app, "/api/timer/continue");
  } else if (id == "pause") {
    toggle_pause(app);
  } else if (id == "private") {
    const auto state = app.try_state<AppState>();
    if (!state) return true;
    // The item's own tick is not read: the setting decides.
    const bool enabled =
        state->pairing.with([](Pairing& p) { return !p.settings().privateMode; }).value_or(true);
    (void)apply_private_mode(app, *state, enabled);
  } else if (id == "captured") {
    show_captured_today(app);
  } else if (id == "open") {
    show_window(app);
  } else if (id == "quit") {
    app.exit(0);
  } else {
    return false;
  }
  return true;
}

// Skips when there is no state or no capture engine.
void flush_capture(framework::AppHandle& app) {
  const auto state = app.try_state<AppState>();
  if (state && state->capture) state->capture->flush();
}

}  // namespace quorvelin
