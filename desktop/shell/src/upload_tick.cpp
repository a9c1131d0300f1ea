#include "upload_tick.hpp"

#include <optional>
#include <string>

#include "quorvelin/upload.hpp"

namespace quorvelin {

auth::Session auth_session(framework::AppHandle& app, AppState& state,
                           const SignedOutEffects& signed_out) {
  std::function<AuthResult<void>()> after;
  if (signed_out) {
    framework::AppHandle* handle = &app;
    after = [handle, signed_out]() { return signed_out(*handle); };
  }
  return auth::Session{state.pairing, *state.token_store, *state.http,
                       *state.clock,  state.refreshes,    std::move(after)};
}

void tick_upload(framework::AppHandle& app, const SignedOutEffects& signed_out) {
  auto state = app.try_state<AppState>();
  if (!state) return;

  struct Account {
    bool signed_in = false;
    std::string server_url;
    std::string device_name;
  };
  auto account = state->pairing.with([](Pairing& pairing) {
    return Account{pairing.tokens().has_value(), pairing.settings().serverUrl,
                   pairing.device_name()};
  });
  if (!account || !account->signed_in) return;

  auto token = auth::current_access_token(auth_session(app, *state, signed_out));
  if (!token || !*token) return;

  auto schedule = state->upload_schedule.lock();
  if (!schedule) return;
  (void)upload::upload_pending(*state->http, *state->span_store, **schedule, account->server_url,
                               **token, account->device_name, state->clock->unix_ms());
}

}  // namespace quorvelin
