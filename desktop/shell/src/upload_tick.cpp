#include "upload_tick.hpp"

#include <optional>
#include <string>

#include "app_state.hpp"
#include "quorvelin/auth.hpp"
#include "quorvelin/upload.hpp"
#include "sign_in.hpp"

namespace quorvelin {

void tick_upload(framework::AppHandle& app) {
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

  auto token = auth::current_access_token(auth_session(app, *state));
  if (!token || !*token) return;

  auto schedule = state->upload_schedule.lock();
  if (!schedule) return;
  (void)upload::upload_pending(*state->http, *state->span_store, **schedule, account->server_url,
                               **token, account->device_name, state->clock->unix_ms());
}

}  // namespace quorvelin
