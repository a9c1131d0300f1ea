/*
 * Serves the page's desktop commands: each serve function looks up the registered AppState, takes
 * its named arguments, runs a body and answers the invocation with JSON or an error text. A static
 * table maps command names to serve functions; dispatch_command scans it, and command_handler
 * wraps that scan with the caller's CommandBodies. sign_in, get_access_token and
 * refresh_access_token hand their bodies to framework::run_blocking and look the state up inside
 * that work, answering "app not ready" when it is missing. Every failure reaches the page as a
 * plain string.
 */
#include "commands.hpp"

#include <map>
#include <memory>

#include <fmt/format.h>

#include "flows.hpp"
#include "quorvelin/store.hpp"
#include "quorvelin/timer.hpp"
#include "sign_in.hpp"
#include "tray.hpp"

namespace quorvelin {

using framework::AppHandle;
using framework::CommandResult;
using framework::Invocation;
using nlohmann::ordered_json;

// captureSupported is always true here; the other fields come from the pairing snapshot and the
// permissions copy passed in.
DesktopStateDto DesktopStateDto::from(const PairingSnapshot& snapshot,
                                      const Permissions& permissions) {
  return DesktopStateDto{snapshot.signed_in,    snapshot.server_url,
                         snapshot.device_name,  snapshot.capture_paused,
                         snapshot.private_mode, true,
                         permissions,           snapshot.notice};
}

// ordered_json keeps keys in insertion order, so the page gets them in this order; a missing
// signed-out reason is written as null, not left out.
ordered_json DesktopStateDto::to_json() const {
  ordered_json out = ordered_json::object();
  out["signedIn"] = signedIn;
  out["serverUrl"] = serverUrl;
  out["deviceName"] = deviceName;
  out["capturePaused"] = capturePaused;
  out["privateMode"] = privateMode;
  out["captureSupported"] = captureSupported;
  out["permissions"] = permissions::to_json(permissions);
  out["signedOutReason"] = signedOutReason ? ordered_json(*signedOutReason) : ordered_json(nullptr);
  return out;
}

ordered_json IdleReturnPromptDto::to_json() const {
  ordered_json out = ordered_json::object();
  out["entryId"] = entryId;
  out["awayStart"] = awayStart;
  out["awayEnd"] = awayEnd;
  return out;
}

ordered_json NoTimerNudgeDto::to_json() const {
  ordered_json out = ordered_json::object();
  out["activeMinutes"] = activeMinutes;
  return out;
}

// The permissions lock is taken inside the pairing lock, the order the shared-state rules require,
// and released before the DTO is built. A poisoned permissions lock gives PoisonedLock's text; a
// failure of the pairing lock gives its own message.
std::expected<DesktopStateDto, std::string> desktop_state(AppState& state) {
  const auto read =
      state.pairing.with([&](Pairing& p) -> std::expected<DesktopStateDto, std::string> {
        Permissions permissions;
        {
          auto held = state.permissions.lock();
          if (!held) return std::unexpected(PoisonedLock::message());
          permissions = **held;
        }
        return DesktopStateDto::from(p.snapshot(), permissions);
      });
  if (!read) return std::unexpected(read.error().message());
  // The inner expected is returned as it is, so an error raised inside the lock also reaches the
  // caller.
  return *read;
}

std::expected<std::vector<StoredSpan>, std::string> captured_today(AppState& state) {
  // Today is the UTC day containing the clock's current time: the time is written as ISO text, and
  // utc_day_bounds turns it into the range passed to list_range.
  const auto [from, to] = store::utc_day_bounds(timer::unix_ms_to_iso(state.clock->unix_ms()));
  auto spans = state.span_store->list_range(from, to);
  if (!spans) return std::unexpected(spans.error().message());
  return std::move(*spans);
}

// The new accessibility status is written under the lock, which is released before the event is
// emitted and the settings page is opened. The emit result is ignored, so only the opener's
// failure is reported, after the status has already changed.
std::expected<void, std::string> request_accessibility_permission(AppHandle& app, AppState& state) {
  {
    auto held = state.permissions.lock();
    if (!held) return std::unexpected(PoisonedLock::message());
    (*held)->accessibility = permissions::request((*held)->accessibility);
  }
  (void)app.emit(events::settings_changed, nullptr);
  if (auto opened = opener_of(app)->open_url(accessibility_settings_url); !opened) {
    return std::unexpected(opened.error().message());
  }
  return {};
}

namespace {

using Serve = void (*)(AppHandle&, Invocation&, const CommandBodies&);

// The answer of a body without a value: null.
CommandResult to_answer(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return ordered_json(nullptr);
}

template <typename T>
CommandResult to_answer(const std::expected<T, std::string>& result) {
  // Picks the JSON form by type at compile time: the state DTO through its to_json, stored spans
  // as an array of span JSON, an optional string as the string or null, and anything else
  // converted directly by nlohmann.
  if (!result) return std::unexpected(result.error());
  if constexpr (std::is_same_v<T, DesktopStateDto>) {
    return result->to_json();
  } else if constexpr (std::is_same_v<T, std::vector<StoredSpan>>) {
    ordered_json spans = ordered_json::array();
    for (const auto& stored : *result) spans.push_back(span::to_json(stored));
    return spans;
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return *result ? ordered_json(**result) : ordered_json(nullptr);
  } else {
    return ordered_json(*result);
  }
}

// The registered application state, or the framework's error that it is
// not managed (the invocation is then answered).
std::shared_ptr<AppState> state_for(AppHandle& app, Invocation& invocation) {
  // A missing state rejects the invocation here, so a null return tells the caller to stop without
  // answering again.
  auto state = app.state().get<AppState>();
  if (!state) {
    invocation.reject(state.error().message());
    return nullptr;
  }
  return *state;
}

// Takes a required argument, or answers the invocation with the error.
template <typename T>
std::optional<T> take(Invocation& invocation, std::string_view key) {
  // Rejects with the argument reader's own error text.
  auto value = invocation.arg<T>(key);
  if (!value) {
    invocation.reject(value.error());
    return std::nullopt;
  }
  return std::move(*value);
}

// The error for bodies that find no state inside run_blocking, and for a missing record_span body.
const std::string not_ready = "app not ready";

void serve_desktop_state(AppHandle& app, Invocation& invocation, const CommandBodies&) {
  const auto state = state_for(app, invocation);
  if (!state) return;
  invocation.answer(to_answer(desktop_state(*state)));
}

void serve_sign_in(AppHandle& app, Invocation& invocation, const CommandBodies&) {
  // The argument is read before the invocation is moved into run_blocking; the state is looked up
  // afterwards, inside the blocking work.
  auto url = take<std::string>(invocation, "serverUrl");
  if (!url) return;
  framework::run_blocking(app, std::move(invocation), [&app, url = std::move(*url)] {
    const auto state = app.try_state<AppState>();
    if (!state) return CommandResult(std::unexpected(not_ready));
    return to_answer(sign_in_blocking(app, *state, url));
  });
}

void serve_sign_out(AppHandle& app, Invocation& invocation, const CommandBodies&) {
  const auto state = state_for(app, invocation);
  if (!state) return;
  invocation.answer(to_answer(sign_out(app, *state)));
}

void serve_get_access_token(AppHandle& app, Invocation& invocation, const CommandBodies&) {
  framework::run_blocking(app, std::move(invocation), [&app] {
    const auto state = app.try_state<AppState>();
    if (!state) return CommandResult(std::unexpected(not_ready));
    return to_answer(current_access_token(app, *state));
  });
}

void serve_refresh_access_token(AppHandle& app, Invocation& invocation, const CommandBodies&) {
  auto rejected = take<std::string>(invocation, "rejected");
  if (!rejected) return;
  framework::run_blocking(app, std::move(invocation), [&app, rejected = std::move(*rejected)] {
    const auto state = app.try_state<AppState>();
    if (!state) return CommandResult(std::unexpected(not_ready));
    return to_answer(force_refresh(app, *state, rejected));
  });
}

void serve_reject_access_token(AppHandle& app, Invocation& invocation, const CommandBodies&) {
  const auto state = state_for(app, invocation);
  if (!state) return;
  // The state is checked first, so an app that is not ready is reported before a missing
  // accessToken.
  const auto token = take<std::string>(invocation, "accessToken");
  if (!token) return;
  invocation.answer(to_answer(reject_access_token(app, *state, *token)));
}

void serve_save_server_url(AppHandle& app, Invocation& invocation, const CommandBodies&) {
  const auto state = state_for(app, invocation);
  if (!state) return;
  const auto url = take<std::string>(invocation, "serverUrl");
  if (!url) return;
  invocation.answer(to_answer(save_server_url(app, *state, *url)));
}

void serve_captured_today(AppHandle& app, Invocation& invocation, const CommandBodies&) {
  const auto state = state_for(app, invocation);
  if (!state) return;
  invocation.answer(to_answer(captured_today(*state)));
}

void serve_record_span(AppHandle& app, Invocation& invocation, const CommandBodies& bodies) {
  const auto state = state_for(app, invocation);
  if (!state) return;
  const auto value = take<ordered_json>(invocation, "span");
  if (!value) return;
  // The argument is written back as compact text, replacing invalid UTF-8 instead of throwing, and
  // then read by the span parser, so page spans pass the same checks as span text read elsewhere.
  const auto span =
      span::from_json_text(value->dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  if (!span) {
    return invocation.reject(fmt::format("invalid args `span` for command `{}`: {}",
                                         invocation.command(), span.error()));
  }
  // record_span is the only body taken from CommandBodies; when it is empty the call is refused
  // with not_ready, but only after the span has parsed.
  if (!bodies.record_span) return invocation.reject(not_ready);
  invocation.answer(to_answer(bodies.record_span(*state, *span)));
}

void serve_start_timer(AppHandle& app, Invocation& invocation, const CommandBodies&) {
  // Needs no state lookup; start_timer receives only the handle.
  invocation.answer(to_answer(start_timer(app)));
}

void serve_set_capture_paused(AppHandle& app, Invocation& invocation, const CommandBodies&) {
  const auto state = state_for(app, invocation);
  if (!state) return;
  const auto paused = take<bool>(invocation, "paused");
  if (!paused) return;
  invocation.answer(to_answer(set_capture_paused(app, *state, *paused)));
}

void serve_set_private_mode(AppHandle& app, Invocation& invocation, const CommandBodies&) {
  const auto state = state_for(app, invocation);
  if (!state) return;
  const auto enabled = take<bool>(invocation, "enabled");
  if (!enabled) return;
  invocation.answer(to_answer(apply_private_mode(app, *state, *enabled)));
}

void serve_resolve_idle_return(AppHandle& app, Invocation& invocation, const CommandBodies&) {
  const auto state = state_for(app, invocation);
  if (!state) return;
  // Required arguments are read in this order, and the first missing one rejects the call; splitAt
  // may be absent, and only an error from optional_arg rejects it.
  const auto action = take<std::string>(invocation, "action");
  if (!action) return;
  const auto entry_id = take<std::string>(invocation, "entryId");
  if (!entry_id) return;
  const auto away_start = take<std::string>(invocation, "awayStart");
  if (!away_start) return;
  const auto away_end = take<std::string>(invocation, "awayEnd");
  if (!away_end) return;
  const auto split_at = invocation.optional_arg<std::string>("splitAt");
  if (!split_at) return invocation.reject(split_at.error());
  invocation.answer(to_answer(
      resolve_idle_return(app, *state, *action, *entry_id, *away_start, *away_end, *split_at)));
}

void serve_request_accessibility_permission(AppHandle& app, Invocation& invocation,
                                            const CommandBodies&) {
  const auto state = state_for(app, invocation);
  if (!state) return;
  invocation.answer(to_answer(request_accessibility_permission(app, *state)));
}

// The names match desktop_commands in app_config, which grants these fourteen to the main window;
// a name added here but not there has no grant in acl_tables.
const std::vector<std::pair<std::string, Serve>>& table() {
  static const std::vector<std::pair<std::string, Serve>> commands{
      {"desktop_state", serve_desktop_state},
      {"sign_in", serve_sign_in},
      {"sign_out", serve_sign_out},
      {"get_access_token", serve_get_access_token},
      {"refresh_access_token", serve_refresh_access_token},
      {"reject_access_token", serve_reject_access_token},
      {"save_server_url", serve_save_server_url},
      {"captured_today", serve_captured_today},
      {"record_span", serve_record_span},
      {"start_timer", serve_start_timer},
      {"set_capture_paused", serve_set_capture_paused},
      {"set_private_mode", serve_set_private_mode},
      {"resolve_idle_return", serve_resolve_idle_return},
      {"request_accessibility_permission", serve_request_accessibility_permission},
  };
  return commands;
}

}  // namespace

const std::vector<std::string>& served_commands() {
  // Built once from the table, so this list of names always matches what dispatch serves.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& [name, serve] : table()) out.push_back(name);
    return out;
  }();
  return names;
}

// Linear scan by exact name; it returns false when no entry matches, and the invocation is then
// left unanswered for the caller.
bool dispatch_command(AppHandle& app, Invocation& invocation, const CommandBodies& bodies) {
  for (const auto& [name, serve] : table()) {
    if (name == invocation.command()) {
      serve(app, invocation, bodies);
      return true;
    }
  }
  return false;
}

framework::CommandHandler command_handler(CommandBodies bodies) {
  // The bodies are moved into the closure, so the handler keeps its own copy after the caller's is
  // gone.
  return [bodies = std::move(bodies)](AppHandle& app, Invocation& invocation) {
    return dispatch_command(app, invocation, bodies);
  };
}

}  // namespace quorvelin
