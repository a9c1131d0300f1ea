#include "quorvelin/auth.hpp"

#include <chrono>

#include <fmt/format.h>

namespace quorvelin {

AuthError AuthError::oauth(OAuthError error) {
  AuthError out{Kind::OAuth, error.message()};
  out.oauth_ = std::move(error);
  return out;
}

AuthError AuthError::status(const HttpResponse& response) {
  return AuthError{Kind::Status, fmt::format("{} {}", response.status, response.body)};
}

RefreshGate::Outcome RefreshGate::run(const OAuthTokens& tokens,
                                      const std::function<Outcome()>& refresh) {
  std::unique_lock lock(mutex_);
  while (flight_) {
    const std::shared_ptr<Flight> running = flight_;
    if (running->tokens == tokens) {
      finished_.wait(lock, [&] { return running->outcome.has_value(); });
      return *running->outcome;
    }
    finished_.wait(lock, [&] { return flight_ != running; });
  }
  const auto flight = std::make_shared<Flight>(Flight{tokens, std::nullopt});
  flight_ = flight;
  lock.unlock();

  const auto land = [&](Outcome outcome) {
    lock.lock();
    flight->outcome = std::move(outcome);
    flight_.reset();
    finished_.notify_all();
  };
  try {
    Outcome outcome = refresh();
    land(outcome);
    return outcome;
  } catch (...) {
    // The waiters learn that the task they relied on failed.
    land(std::unexpected(AuthError::poisoned_lock()));
    throw;
  }
}

namespace auth {
namespace {

AuthResult<std::optional<OAuthTokens>> copy_tokens(const Session& session) {
  return session.pairing.with([](Pairing& pairing) { return pairing.tokens(); });
}

AuthResult<void> run_signed_out(const Session& session) {
  if (!session.signed_out) return {};
  return session.signed_out();
}

// Ends the sign-in with the notice, but only while the pairing still holds
// `tokens`: a grant revoked under an older session must not end a newer one.
void reject_session_of(const Session& session, const OAuthTokens& tokens) {
  const auto rejected = session.pairing.with([&](Pairing& pairing) {
    if (pairing.tokens() != tokens) return false;
    return pairing.reject_sign_in(session.store).has_value();
  });
  if (rejected && *rejected) (void)run_signed_out(session);
}

// Refreshes `tokens` now and stores the result. Called by one caller at a
// time through the refresh gate.
RefreshGate::Outcome refresh_now(const Session& session, const OAuthTokens& tokens) {
  // The tokens may have been replaced (by the refresh this caller waited
  // out, or by a sign-in) or dropped since they were copied.
  auto current = copy_tokens(session);
  if (!current) return std::unexpected(current.error());
  if (!*current) return std::nullopt;
  if (**current != tokens) return (*current)->access_token;

  auto fresh = oauth::refresh_tokens(session.http, tokens, session.clock.unix_ms());
  if (!fresh) {
    if (oauth::refresh_revokes_grant(fresh.error())) reject_session_of(session, tokens);
    return std::unexpected(AuthError::oauth(std::move(fresh.error())));
  }

  auto stored = session.pairing.with([&](Pairing& pairing) -> RefreshGate::Outcome {
    if (!pairing.tokens()) return std::nullopt;  // signed out meanwhile: that stands
    if (*pairing.tokens() != tokens) return pairing.tokens()->access_token;
    if (auto done = pairing.complete_sign_in(session.store, *fresh); !done) {
      return std::unexpected(AuthError::pairing(done.error()));
    }
    return fresh->access_token;
  });
  if (!stored) return std::unexpected(stored.error());
  return std::move(*stored);
}

RefreshGate::Outcome refresh(const Session& session, const OAuthTokens& tokens) {
  return session.refreshes.run(tokens, [&] { return refresh_now(session, tokens); });
}

}  // namespace

AuthResult<std::optional<std::string>> current_access_token(const Session& session) {
  auto copied = copy_tokens(session);
  if (!copied) return std::unexpected(copied.error());
  if (!*copied) return std::nullopt;
  const OAuthTokens& tokens = **copied;

  const std::uint64_t due_at =
      tokens.expires_at > refresh_margin_ms ? tokens.expires_at - refresh_margin_ms : 0;
  if (session.clock.unix_ms() < due_at) return tokens.access_token;
  return refresh(session, tokens);
}

AuthResult<std::string> force_refresh(const Session& session, std::string_view rejected) {
  auto copied = copy_tokens(session);
  if (!copied) return std::unexpected(copied.error());
  if (!*copied) return std::unexpected(AuthError::not_signed_in());
  if ((*copied)->access_token != rejected) return (*copied)->access_token;

  auto refreshed = refresh(session, **copied);
  if (!refreshed) return std::unexpected(refreshed.error());
  if (!*refreshed) return std::unexpected(AuthError::not_signed_in());
  return std::move(**refreshed);
}

AuthResult<void> reject_session(const Session& session) {
  auto rejected =
      session.pairing.with([&](Pairing& pairing) { return pairing.reject_sign_in(session.store); });
  if (!rejected) return std::unexpected(rejected.error());
  if (!*rejected) return std::unexpected(AuthError::pairing(rejected->error()));
  return run_signed_out(session);
}

AuthResult<void> reject_access_token_blocking(const Session& session,
                                              std::string_view access_token) {
  auto rejected = session.pairing.with(
      [&](Pairing& pairing) { return pairing.reject_access_token(session.store, access_token); });
  if (!rejected) return std::unexpected(rejected.error());
  if (!*rejected) return std::unexpected(AuthError::pairing(rejected->error()));
  if (**rejected) return run_signed_out(session);
  return {};
}

AuthResult<HttpResponse> api_call(const Session& session, std::string_view method,
                                  std::string_view path, std::optional<std::string_view> body) {
  struct Target {
    std::string server_url;
    std::string device_name;
  };
  auto target = session.pairing.with([](Pairing& pairing) -> std::optional<Target> {
    if (!pairing.tokens()) return std::nullopt;
    return Target{pairing.settings().serverUrl, pairing.device_name()};
  });
  if (!target) return std::unexpected(target.error());
  if (!*target) return std::unexpected(AuthError::not_signed_in());

  auto token = current_access_token(session);
  if (!token) return std::unexpected(token.error());
  if (!*token) return std::unexpected(AuthError::not_signed_in());

  const std::string url = (*target)->server_url + std::string(path);
  const SendStep send = [&](const std::string& access_token) -> AuthResult<HttpResponse> {
    const auto headers = api_headers(access_token, (*target)->device_name, body.has_value());
    auto response = session.http.request(method, url, headers, body);
    if (!response) return std::unexpected(AuthError::http(response.error()));
    return std::move(*response);
  };
  const RefreshStep refresh_step = [&](const std::string& refused) {
    return force_refresh(session, refused);
  };
  const RejectStep reject = [&](const std::string& refused) {
    (void)reject_access_token_blocking(session, refused);
  };
  return send_authorized(**token, send, refresh_step, reject);
}

std::vector<HttpHeader> api_headers(std::string_view access_token, std::string_view device_name,
                                    bool has_body) {
  std::vector<HttpHeader> headers{{"accept", "application/json"},
                                  {"authorization", fmt::format("Bearer {}", access_token)}};
  if (!device_name.empty()) headers.emplace_back("x-device-name", std::string(device_name));
  if (has_body) headers.emplace_back("content-type", "application/json");
  return headers;
}

AuthResult<HttpResponse> ensure_ok(HttpResponse response) {
  if (response.status >= 200 && response.status <= 299) return response;
  return std::unexpected(AuthError::status(response));
}

AuthResult<HttpResponse> send_authorized(const std::string& access_token, const SendStep& send,
                                         const RefreshStep& refresh, const RejectStep& reject) {
  auto first = send(access_token);
  if (!first || first->status != 401) return first;

  auto fresh = refresh(access_token);
  if (!fresh) return std::unexpected(fresh.error());

  auto second = send(*fresh);
  if (second && second->status == 401) reject(*fresh);
  return second;
}

}  // namespace auth
}  // namespace quorvelin
