#pragma once
// Access tokens and authorized server calls: a stored token is used while it
// has more than a minute left and refreshed otherwise; an authorized call
// that is refused with 401 refreshes once and is sent once more, and a
// second 401 rejects the token. A grant the server no longer honours ends
// the sign-in with the re-sign-in notice.
//
// The pairing is reached only through its lock, held just long enough to
// copy or store tokens, never across a network call or the signed-out
// after-effects. One refresh of the tokens runs at a time: callers that need
// the same tokens refreshed wait for it and share its outcome, and a refresh
// stores its result only while the pairing still holds the tokens it
// refreshed, so a sign-out (or a new sign-in) during the refresh stands.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quorvelin/http.hpp"
#include "quorvelin/locked.hpp"
#include "quorvelin/oauth.hpp"
#include "quorvelin/pairing.hpp"
#include "quorvelin/timer.hpp"
#include "quorvelin/tokens.hpp"

namespace quorvelin {

class AuthError {
 public:
  enum class Kind {
    NotSignedIn,   // no tokens
    PoisonedLock,  // a task failed while it held the lock
    OAuth,         // the refresh failed
    Pairing,       // storing or rejecting tokens failed
    Http,          // the request could not be carried out
    Status,        // ensure_ok: the server answered outside 200..299
    SignedOut,     // the signed-out after-effects failed
  };

  static AuthError not_signed_in() { return AuthError{Kind::NotSignedIn, "not signed in"}; }
  static AuthError poisoned_lock() {
    return AuthError{Kind::PoisonedLock, "poisoned lock: another task failed inside"};
  }
  static AuthError oauth(OAuthError error);
  static AuthError pairing(const PairingError& error) {
    return AuthError{Kind::Pairing, error.message()};
  }
  static AuthError http(const HttpError& error) { return AuthError{Kind::Http, error.message()}; }
  // "STATUS BODY": the status in decimal, one space, the whole body.
  static AuthError status(const HttpResponse& response);
  static AuthError signed_out(std::string text) {
    return AuthError{Kind::SignedOut, std::move(text)};
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  // The refresh failure inside an OAuth error.
  [[nodiscard]] const std::optional<OAuthError>& oauth_error() const noexcept { return oauth_; }

  bool operator==(const AuthError&) const = default;

 private:
  AuthError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
  std::optional<OAuthError> oauth_;
};

template <typename T>
using AuthResult = std::expected<T, AuthError>;

// The pairing behind the pairing lock. A task that throws while it holds the
// lock poisons it: every later task fails with the poisoned-lock error and
// the pairing is left as the failed task left it.
class PairingLock {
 public:
  explicit PairingLock(Pairing pairing) : locked_(std::move(pairing)) {}

  // Runs `task` with the pairing, under the lock.
  template <typename F>
  auto with(F&& task) -> AuthResult<std::invoke_result_t<F&, Pairing&>> {
    using R = std::invoke_result_t<F&, Pairing&>;
    auto guard = locked_.lock();
    if (!guard) return std::unexpected(AuthError::poisoned_lock());
    if constexpr (std::is_void_v<R>) {
      task(**guard);
      return {};
    } else {
      return task(**guard);
    }
  }

  [[nodiscard]] bool poisoned() { return !locked_.lock().has_value(); }

 private:
  Locked<Pairing> locked_;
};

// Lets one refresh of the tokens run at a time. Kept beside the pairing
// lock, for the life of the process.
class RefreshGate {
 public:
  // An access token, or nothing when the pairing holds no tokens any more.
  using Outcome = AuthResult<std::optional<std::string>>;

  // Runs `refresh` for `tokens`. While a refresh of the same tokens is
  // running, waits for it and returns its outcome instead; a refresh of
  // other tokens is waited out first.
  Outcome run(const OAuthTokens& tokens, const std::function<Outcome()>& refresh);

 private:
  struct Flight {
    OAuthTokens tokens;
    std::optional<Outcome> outcome;
  };
  std::mutex mutex_;
  std::condition_variable finished_;
  std::shared_ptr<Flight> flight_;
};

namespace auth {

// How long before its expiry an access token is refreshed.
inline constexpr std::uint64_t refresh_margin_ms = 60'000;

// What the token operations work with; the shell's application state holds
// these for the life of the process.
struct Session {
  PairingLock& pairing;
  TokenStore& store;
  Http& http;
  Clock& clock;
  RefreshGate& refreshes;
  // The after-effects of losing the sign-in (the page and the tray are
  // told); run after the pairing lock was released. May be empty.
  std::function<AuthResult<void>()> signed_out;
};

// The access token to use now, refreshed first when it expires within a
// minute; nothing while signed out.
AuthResult<std::optional<std::string>> current_access_token(const Session& session);

// A new access token in place of `rejected`; the stored one, without a
// network call, when it is no longer `rejected`.
AuthResult<std::string> force_refresh(const Session& session, std::string_view rejected);

// Ends the sign-in with the re-sign-in notice, then runs the after-effects.
AuthResult<void> reject_session(const Session& session);

// Ends the sign-in with the notice when `access_token` is the current one.
AuthResult<void> reject_access_token_blocking(const Session& session,
                                              std::string_view access_token);

// An authorized JSON request to the server: `path` (starting with "/") is
// appended to the server URL.
AuthResult<HttpResponse> api_call(const Session& session, std::string_view method,
                                  std::string_view path, std::optional<std::string_view> body);

// accept, authorization, x-device-name (when not empty) and content-type
// (with a body), in that order.
std::vector<HttpHeader> api_headers(std::string_view access_token, std::string_view device_name,
                                    bool has_body);

// The response when its status is 200 to 299, else AuthError::status.
AuthResult<HttpResponse> ensure_ok(HttpResponse response);

using SendStep = std::function<AuthResult<HttpResponse>(const std::string& access_token)>;
using RefreshStep = std::function<AuthResult<std::string>(const std::string& refused)>;
using RejectStep = std::function<void(const std::string& refused)>;

// Sends with `access_token`; after a 401 refreshes once and sends again, and
// rejects the token when the second answer is 401 too.
AuthResult<HttpResponse> send_authorized(const std::string& access_token, const SendStep& send,
                                         const RefreshStep& refresh, const RejectStep& reject);

}  // namespace auth
}  // namespace quorvelin
