#pragma once
// The ticker's upload step: pending spans go to the server when signed in.

#include "framework/app.hpp"

namespace quorvelin {

// One upload attempt: skipped while signed out, without a current access
// token, or on a poisoned lock; every outcome and error is dropped. A refresh
// that finds the grant gone runs the signed-out after-effects, as any loss of
// the sign-in does. The schedule lock is held for the whole attempt, so
// attempts never overlap.
void tick_upload(framework::AppHandle& app);

}  // namespace quorvelin
