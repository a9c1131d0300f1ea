#pragma once
// Start at login follows the setting `autostart` together with the sign-in.

#include "framework/app.hpp"

namespace quorvelin {

// With `autostart` on and signed in, enables start at login; with it off,
// disables it whether signed in or not; on and signed out leaves it as it
// is. Uses the `platform::Autostart` service of the state registry; its
// errors are dropped.
void apply_autostart(framework::AppHandle& app, bool signed_in, bool autostart);

}  // namespace quorvelin
