/*
 * Keeps the system's start-at-login entry in step with the setting, through an `Autostart` service
 * registered in the state registry only.
 */
#include "start_at_login.hpp"

#include "platform/autostart.hpp"

namespace quorvelin {

void apply_autostart(framework::AppHandle& app, bool signed_in, bool autostart) {
  auto service = app.try_state<platform::Autostart>();
  if (!service) return;
  if (!autostart) {
    (void)service->disable();
  } else if (signed_in) {
    (void)service->enable();
  }
}

}  // namespace quorvelin
