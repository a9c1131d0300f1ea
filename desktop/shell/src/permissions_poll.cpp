#include "permissions_poll.hpp"

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "quorvelin/capture_engine.hpp"
#include "quorvelin/permissions.hpp"

namespace quorvelin {

void tick_permissions(framework::AppHandle& app) {
  auto state = app.try_state<AppState>();
  if (!state) return;
  const auto workspace = app.try_state<Workspace>();

  permissions::PollOutcome outcome{};
  {
    auto held = state->permissions.lock();
    if (!held) return;
    const bool trusted = workspace && workspace->is_trusted();
    outcome = permissions::poll((*held)->accessibility, trusted);
    (*held)->accessibility = outcome.state;
  }
  if (outcome.withdrawn) state->capture->close_open();
  if (outcome.changed) (void)app.emit("settings-changed", nullptr);
}

bool permissions_ready(framework::AppHandle& app) {
  auto state = app.try_state<AppState>();
  if (!state) return false;
  auto held = state->permissions.lock();
  return held && permissions::ready(**held);
}

}  // namespace quorvelin
