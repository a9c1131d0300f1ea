#pragma once
// The ticker's upload step: pending spans go to the server when signed in.

#include <functional>

#include "app_state.hpp"
#include "framework/app.hpp"
#include "quorvelin/auth.hpp"

namespace quorvelin {

// The after-effects of losing the sign-in, for the token rules to run when a
// refresh finds the grant gone.
using SignedOutEffects = std::function<AuthResult<void>(framework::AppHandle&)>;

// The token operations' view of the application state.
auth::Session auth_session(framework::AppHandle& app, AppState& state,
                           const SignedOutEffects& signed_out);

// One upload attempt: skipped while signed out, without a current access
// token, or on a poisoned lock; every outcome and error is dropped. The
// schedule lock is held for the whole attempt, so attempts never overlap.
void tick_upload(framework::AppHandle& app, const SignedOutEffects& signed_out = {});

}  // namespace quorvelin
