/*
 * Pairs this machine with a server account, unpairs it, and routes the shell's token operations
 * and authorized calls through one auth session. Sign-in saves the server URL, binds a loopback
 * listener, makes a PKCE pair, discovers the endpoints, opens the authorization URL in the
 * browser, waits for the redirect, exchanges the code and stores the tokens. The first failing
 * step ends sign-in with its own error text. Pairing reads and changes go through
 * `state.pairing.with`, whose own error is reported like any other. `signed_out` is the shared
 * tail of losing the sign-in: sign-out, a server change that drops tokens, and the session's
 * callback all run it.
 */
#include "sign_in.hpp"

#include <exception>
#include <tuple>

#include "app_config.hpp"
#include "commands.hpp"
#include "flows.hpp"
#include "quorvelin/loopback.hpp"
#include "quorvelin/oauth.hpp"
#include "tray.hpp"

namespace quorvelin {

namespace {

// Turns any error with a `message()` into the unexpected string that every function here returns.
template <typename T>
std::unexpected<std::string> failure(const T& error) {
  return std::unexpected(std::string(error.message()));
}

}  // namespace

// A registered opener wins; otherwise one `GioOpener` is made on the first fallback and reused for
// the rest of the process.
std::shared_ptr<platform::Opener> opener_of(framework::AppHandle& app) {
  if (auto registered = app.try_state<platform::Opener>()) return registered;
  static const auto gio = std::make_shared<platform::GioOpener>();
  return gio;
}

// Unlike the opener, the fallback here is a fresh `XdgAutostart` on each call, built from the app
// identifier and product name.
std::shared_ptr<platform::Autostart> autostart_of(framework::AppHandle& app) {
  if (auto registered = app.try_state<platform::Autostart>()) return registered;
  return std::make_shared<platform::XdgAutostart>(std::string(app_config::identifier),
                                                  std::string(app_config::product_name));
}

// The session holds references into `state`, and its callback captures `app` and `state` by
// reference, so it must not outlive either; each call below builds one for a single operation. A
// `signed_out` failure reaches the session as `AuthError::signed_out` with its text.
auth::Session auth_session(framework::AppHandle& app, AppState& state) {
  return auth::Session{state.pairing,
                       *state.token_store,
                       *state.http,
                       *state.clock,
                       state.refreshes,
                       [&app, &state]() -> AuthResult<void> {
                         auto done = signed_out(app, state);
                         if (!done) return std::unexpected(AuthError::signed_out(done.error()));
                         return {};
                       }};
}

namespace {

// Sets the server URL under the pairing lock. Moving to another server drops
// the tokens of the old one; the page and the tray are then told as for any
// loss of the sign-in.
std::expected<void, std::string> store_server_url(framework::AppHandle& app, AppState& state,
                                                  std::string_view server_url) {
  // Returns the set result together with whether this change took the pairing from signed in to
  // signed out, by comparing token presence before and after. For example, signed in with a new
  // URL whose set drops the tokens gives true; already signed out gives false.
  const auto changed = state.pairing.with([&](Pairing& p) {
    const bool was_signed_in = p.tokens().has_value();
    auto set = p.set_server_url(*state.token_store, server_url);
    return std::pair{std::move(set), was_signed_in && !p.tokens().has_value()};
  });
  // Only a failure of the lock itself lands here; nothing is known about the change.
  if (!changed) return failure(changed.error());
  // The after-effects run before the set result is checked and outside the lock, so a set that
  // fails after dropping the tokens still tells the page and the tray; their own error is ignored.
  if (changed->second) (void)signed_out(app, state);
  if (!changed->first) return failure(changed->first.error());
  return {};
}

}  // namespace

std::expected<void, std::string> sign_in_blocking(framework::AppHandle& app, AppState& state,
                                                  std::string_view server_url,
                                                  std::chrono::nanoseconds wait) {
  // Saved first, so a sign-in that fails later still leaves the new URL stored and the old
  // server's tokens gone.
  if (auto saved = store_server_url(app, state, server_url); !saved) return saved;

  // Bound before the authorization URL is built, since that URL carries this listener's redirect
  // URI.
  auto listener = Loopback::bind();
  if (!listener) return failure(listener.error());
  const std::string redirect_uri = listener->redirect_uri();
  Pkce pkce;
  // `oauth::pkce` may throw; the exception's text becomes the error.
  try {
    pkce = oauth::pkce();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }

  // The three values are copied out so that the lock is released before discovery and the browser
  // wait.
  const auto copied = state.pairing.with([](Pairing& p) {
    return std::tuple{p.settings().serverUrl, p.settings().oauthClientId, p.device_name()};
  });
  if (!copied) return failure(copied.error());
  const auto& [url, client_id, device_name] = *copied;

  const auto endpoints = oauth::discover(*state.http, url);
  if (!endpoints) return failure(endpoints.error());
  const auto authorization = oauth::authorization_url(
      AuthorizationRequest{*endpoints, client_id, redirect_uri, pkce, device_name});
  if (!authorization) return failure(authorization.error());
  if (auto opened = opener_of(app)->open_url(*authorization); !opened) {
    return failure(opened.error());
  }

  // Blocks this thread for at most `wait` (five minutes by default) for the redirect; a timeout
  // ends sign-in with the tokens untouched.
  const auto callback = listener->accept_callback(wait);
  if (!callback) return failure(callback.error());
  auto tokens = oauth::exchange_code(*state.http, *endpoints, client_id, redirect_uri, pkce,
                                     *callback, state.clock->unix_ms());
  if (!tokens) return failure(tokens.error());

  // Two layers of failure: the outer one when the lock fails, the inner one when storing the
  // tokens fails. They are checked in that order just below.
  const auto stored = state.pairing.with([&](Pairing& p) -> std::expected<void, std::string> {
    if (auto done = p.complete_sign_in(*state.token_store, std::move(*tokens)); !done) {
      return failure(done.error());
    }
    // Under the lock, so the setting is the one the tokens were stored with.
    apply_autostart(app, true, p.settings().autostart);
    return {};
  });
  if (!stored) return failure(stored.error());
  if (!*stored) return *stored;

  (void)app.emit(events::auth_changed, true);
  sync_tray(app);
  show_window(app);
  return {};
}

// A lock failure or a failed `sign_out` returns before any after-effect; if `signed_out` fails,
// the window is not shown.
std::expected<void, std::string> sign_out(framework::AppHandle& app, AppState& state) {
  const auto cleared =
      state.pairing.with([&](Pairing& p) { return p.sign_out(*state.token_store); });
  if (!cleared) return failure(cleared.error());
  if (!*cleared) return failure(cleared->error());
  if (auto done = signed_out(app, state); !done) return done;
  show_window(app);
  return {};
}

// The timer lock lives only in this block, so it is released before `apply_tray` locks it again to
// read the timer. A poisoned lock returns before the event and the tray refresh.
std::expected<void, std::string> signed_out(framework::AppHandle& app, AppState& state) {
  {
    auto timer = state.running_timer.lock();
    if (!timer) return std::unexpected(PoisonedLock::message());
    **timer = std::nullopt;
  }
  (void)app.emit(events::auth_changed, false);
  apply_tray(app);
  return {};
}

std::expected<void, std::string> save_server_url(framework::AppHandle& app, AppState& state,
                                                 std::string_view server_url) {
  return store_server_url(app, state, server_url);
}

// This and the three calls below each build a fresh session and turn an auth error into its
// message text.
std::expected<std::optional<std::string>, std::string> current_access_token(
    framework::AppHandle& app, AppState& state) {
  auto token = auth::current_access_token(auth_session(app, state));
  if (!token) return failure(token.error());
  return std::move(*token);
}

std::expected<std::string, std::string> force_refresh(framework::AppHandle& app, AppState& state,
                                                      std::string_view rejected) {
  auto token = auth::force_refresh(auth_session(app, state), rejected);
  if (!token) return failure(token.error());
  return std::move(*token);
}

std::expected<void, std::string> reject_access_token(framework::AppHandle& app, AppState& state,
                                                     std::string_view access_token) {
  auto done = auth::reject_access_token_blocking(auth_session(app, state), access_token);
  if (!done) return failure(done.error());
  return {};
}

std::expected<HttpResponse, std::string> api_call(framework::AppHandle& app, AppState& state,
                                                  std::string_view method, std::string_view path,
                                                  std::optional<std::string_view> body) {
  auto response = auth::api_call(auth_session(app, state), method, path, body);
  if (!response) return failure(response.error());
  return std::move(*response);
}

}  // namespace quorvelin
