#pragma once
// The shell's view of the permission to read other applications' windows:
// polled from the workspace, kept in the application state, and asked by the
// capture engine before every sample. On X11 the answer is yes while the
// display is open.

#include "framework/app.hpp"

namespace quorvelin {

// Asks the workspace (registered in the state registry as a `Workspace`)
// whether this process is trusted and moves the state on. A withdrawn
// permission closes the open span; any change tells the page with
// "settings-changed".
void tick_permissions(framework::AppHandle& app);

// True only when the application state is registered, its permission lock
// is sound and the permission is granted.
bool permissions_ready(framework::AppHandle& app);

}  // namespace quorvelin
