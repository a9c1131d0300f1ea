#pragma once
// Pairing this machine with an account and unpairing it: sign-in through the
// default browser and a one-shot loopback listener, sign-out, the common
// after-effects of losing the sign-in, and the access-token operations and
// authorized calls as the shell uses them (the page's access-token commands,
// the tray's timer calls, the prompts' calls).
//
// The pairing lock is held only around pairing operations, never across a
// network call, the wait for the browser, or the signed-out after-effects.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_state.hpp"
#include "framework/app.hpp"
#include "platform/autostart.hpp"
#include "platform/opener.hpp"
#include "quorvelin/auth.hpp"
#include "quorvelin/http.hpp"

namespace quorvelin {

// How long sign-in waits for the browser's redirect.
inline constexpr std::chrono::seconds browser_wait{300};

// The services the shell uses from the desktop: the ones registered in the
// application's state registry (tests register fakes), else the real ones.
std::shared_ptr<platform::Opener> opener_of(framework::AppHandle& app);
std::shared_ptr<platform::Autostart> autostart_of(framework::AppHandle& app);

// The access-token session over the application state; losing the sign-in
// runs `signed_out`.
auth::Session auth_session(framework::AppHandle& app, AppState& state);

// Sign-in with `server_url`: saved first, then discovery, the browser, the
// redirect (waiting at most `wait`), the code exchange and the tokens stored.
std::expected<void, std::string> sign_in_blocking(framework::AppHandle& app, AppState& state,
                                                  std::string_view server_url,
                                                  std::chrono::nanoseconds wait = browser_wait);

// Forgets the tokens (no notice), then the signed-out after-effects and the
// main window shown.
std::expected<void, std::string> sign_out(framework::AppHandle& app, AppState& state);

// The after-effects of every way of losing the sign-in: the cached running
// timer cleared, "auth-changed" false, the tray rebuilt.
std::expected<void, std::string> signed_out(framework::AppHandle& app, AppState& state);

// Stores a server URL without signing in.
std::expected<void, std::string> save_server_url(framework::AppHandle& app, AppState& state,
                                                 std::string_view server_url);

// The access token to use now (refreshed first when due); nothing while
// signed out.
std::expected<std::optional<std::string>, std::string> current_access_token(
    framework::AppHandle& app, AppState& state);
// A token in place of the refused one.
std::expected<std::string, std::string> force_refresh(framework::AppHandle& app, AppState& state,
                                                      std::string_view rejected);
// Ends the sign-in with the notice when `access_token` is the current one.
std::expected<void, std::string> reject_access_token(framework::AppHandle& app, AppState& state,
                                                     std::string_view access_token);

// An authorized JSON call to the configured server.
std::expected<HttpResponse, std::string> api_call(framework::AppHandle& app, AppState& state,
                                                  std::string_view method, std::string_view path,
                                                  std::optional<std::string_view> body);

}  // namespace quorvelin
