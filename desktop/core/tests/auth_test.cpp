/*
 * Exercises the auth session functions against a local HTTP server that serves both the token
 * endpoint and the API, with replies each test can set. The fixture builds a Pairing from a
 * settings file in a temporary directory pointed at that server, an in-memory token store whose
 * writes can be made to fail, a clock the tests set by hand and a RefreshGate, and bundles them
 * into auth::Session values whose signed-out callback counts calls. Token requests can be held
 * open so a second thread can sign out, sign in again or pile up behind the refresh. The header,
 * retry and status helpers are also tested on their own, without the server.
 */
#include "quorvelin/auth.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "raw_http_server.hpp"
#include "temp_dir.hpp"

namespace quorvelin {
namespace {

using namespace std::chrono_literals;
using testing::RawHttpServer;
using testing::RawRequest;
using testing::TempDir;

// Tests set or read now directly; it is atomic because refreshes running on other threads read it
// through unix_ms.
class FakeClock final : public Clock {
 public:
  std::uint64_t unix_ms() override { return now; }
  std::atomic<std::uint64_t> now{1'700'000'000'000};
};

// Every access goes through the mutex because refreshes on other threads save while the test reads
// with get(). Setting fail_writes makes save and clear fail with a store error, while load keeps
// working.
class MemoryTokenStore final : public TokenStore {
 public:
  TokenResult<std::optional<OAuthTokens>> load() override {
    const std::lock_guard lock(mutex);
    return stored;
  }
  TokenResult<void> save(const OAuthTokens& tokens) override {
    const std::lock_guard lock(mutex);
    if (fail_writes) return std::unexpected(TokenError::store("keychain is locked"));
    stored = tokens;
    return {};
  }
  TokenResult<void> clear() override {
    const std::lock_guard lock(mutex);
    if (fail_writes) return std::unexpected(TokenError::store("keychain is locked"));
    stored.reset();
    return {};
  }
  std::optional<OAuthTokens> get() {
    const std::lock_guard lock(mutex);
    return stored;
  }

  std::mutex mutex;
  std::optional<OAuthTokens> stored;
  std::atomic<bool> fail_writes{false};
};

struct Reply {
  int status;
  std::string body;
};

// The server side of these tests: a token endpoint at /token and API paths
// under /api/, each answering from a function the test sets. Token requests
// can be held until the test lets them go.
class FakeServer {
 public:
  // Each token request is counted and flagged before any hold, so wait_for_token_request can see a
  // request that is still blocked. The hold loop also ends when the server is stopping, so
  // teardown does not hang on a held request. The reply functions are called under mutex_ because
  // on_token and on_api may replace them from the test thread.
  FakeServer()
      : server_([this](RawHttpServer& server, int fd, const RawRequest& request) {
          Reply reply{500, ""};
          if (request.target == "/token") {
            ++token_requests;
            token_request_arrived = true;
            while (hold_tokens && !server.stopping()) server.pause(5ms);
            const std::lock_guard lock(mutex_);
            reply = token_reply_();
          } else {
            const std::lock_guard lock(mutex_);
            reply = api_reply_(request);
          }
          RawHttpServer::send_all(fd, RawHttpServer::reply(reply.status, reply.body));
        }) {}

  void on_token(std::function<Reply()> f) {
    const std::lock_guard lock(mutex_);
    token_reply_ = std::move(f);
  }
  void on_api(std::function<Reply(const RawRequest&)> f) {
    const std::lock_guard lock(mutex_);
    api_reply_ = std::move(f);
  }
  // Polls every 5 ms for at most 1000 rounds, then returns even if no request came, leaving the
  // test to fail on its own checks.
  void wait_for_token_request() const {
    for (int i = 0; i < 1000 && !token_request_arrived; ++i) std::this_thread::sleep_for(5ms);
  }
  [[nodiscard]] std::string origin() const { return server_.url(""); }
  [[nodiscard]] std::vector<RawRequest> requests() const { return server_.requests(); }

  std::atomic<int> token_requests{0};
  std::atomic<bool> token_request_arrived{false};
  std::atomic<bool> hold_tokens{false};

 private:
  std::mutex mutex_;
  // By default a refresh succeeds with access token "fresh", refresh token "r2" and a one-hour
  // expiry, the values the tests compare against.
  std::function<Reply()> token_reply_ = [] {
    return Reply{200, R"({"access_token":"fresh","refresh_token":"r2","expires_in":3600})"};
  };
  std::function<Reply(const RawRequest&)> api_reply_ = [](const RawRequest&) {
    return Reply{200, R"({"ok":true})"};
  };
  RawHttpServer server_;
};

class AuthTest : public ::testing::Test {
 protected:
  // The constructor cannot use ASSERT, so setup failures throw and fail the test. The device name
  // passed here is what appears as the x-device-name header later.
  AuthTest() {
    auto loaded = Pairing::load(dir_.path() / "settings.json", store_, "work-laptop");
    if (!loaded) throw std::runtime_error(loaded.error().message());
    if (auto set = loaded->set_server_url(store_, server_.origin()); !set) {
      throw std::runtime_error(set.error().message());
    }
    pairing_ = std::make_unique<PairingLock>(std::move(*loaded));
  }

  // Builds a new Session over the fixture's members on each call; its signed-out callback only
  // counts how often it runs.
  auth::Session session() {
    return auth::Session{*pairing_, store_, http_, clock_, gate_, [this]() -> AuthResult<void> {
                           ++signed_out_calls_;
                           return {};
                         }};
  }

  // Every token set uses refresh token "r1" and points its token endpoint and resource at the fake
  // server, so refreshes reach FakeServer.
  OAuthTokens tokens(std::string access, std::uint64_t expires_at) {
    return OAuthTokens{std::move(access),
                       "r1",
                       expires_at,
                       "qvDesktopClientB",
                       server_.origin() + "/token",
                       server_.origin() + "/api/mcp"};
  }

  // ASSERT_TRUE in a helper only leaves the helper, so the test itself continues after a failed
  // sign-in.
  void sign_in(const OAuthTokens& t) {
    auto done = pairing_->with([&](Pairing& p) { return p.complete_sign_in(store_, t); });
    ASSERT_TRUE(done && *done);
  }

  // Reads through the pairing lock; if the lock reports failure, the result is no tokens.
  std::optional<OAuthTokens> held() {
    auto copy = pairing_->with([](Pairing& p) { return p.tokens(); });
    return copy ? *copy : std::nullopt;
  }
  std::optional<std::string> notice() {
    auto copy = pairing_->with([](Pairing& p) { return p.notice(); });
    return copy ? *copy : std::nullopt;
  }

  // A token that is good for another hour.
  OAuthTokens fresh_tokens(std::string access = "current") {
    return tokens(std::move(access), clock_.now + 3'600'000);
  }

  TempDir dir_;
  MemoryTokenStore store_;
  FakeServer server_;
  BlockingHttp http_{5s};
  FakeClock clock_;
  RefreshGate gate_;
  std::unique_ptr<PairingLock> pairing_;
  std::atomic<int> signed_out_calls_{0};
};

// ---- current_access_token ----

struct DueCase {
  std::int64_t expires_in_ms;  // relative to now
  bool refreshed;
};

// The boundary is one minute: an expiry 60,001 ms ahead keeps the stored token, while 60,000 ms or
// less refreshes it. Each case signs in again and compares the change in token_requests, so
// earlier cases do not affect the count. The stored expiry is now plus the reply's expires_in of
// 3600 seconds in milliseconds.
TEST_F(AuthTest, ATokenIsRefreshedWhenItExpiresWithinAMinute) {
  const std::vector<DueCase> cases = {
      {61'000, false}, {60'001, false}, {60'000, true}, {59'999, true}, {0, true}, {-5'000, true},
  };
  for (const auto& c : cases) {
    const int before = server_.token_requests;
    const auto expires_at =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(clock_.now) + c.expires_in_ms);
    sign_in(tokens("stored", expires_at));
    const auto token = auth::current_access_token(session());
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(*token, c.refreshed ? "fresh" : "stored") << c.expires_in_ms;
    EXPECT_EQ(server_.token_requests - before, c.refreshed ? 1 : 0) << c.expires_in_ms;
    if (c.refreshed) {
      const auto stored = store_.get();
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->access_token, "fresh");
      EXPECT_EQ(stored->refresh_token, "r2");
      EXPECT_EQ(stored->expires_at, clock_.now + 3'600'000);
      EXPECT_EQ(held(), stored);
    }
  }
}

// With the clock at zero, an expiry 59,000 ms ahead is still inside the one-minute window and is
// refreshed.
TEST_F(AuthTest, AnExpiryBelowOneMinuteIsAlwaysDue) {
  clock_.now = 0;
  sign_in(tokens("stored", 59'000));
  const auto token = auth::current_access_token(session());
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "fresh");
}

// Being signed out is not an error for current_access_token, which returns no token, but
// force_refresh and api_call fail, and neither sends anything.
TEST_F(AuthTest, SignedOutMeansNoTokenOrNotSignedIn) {
  const auto token = auth::current_access_token(session());
  ASSERT_TRUE(token);
  EXPECT_FALSE(*token);
  EXPECT_EQ(auth::force_refresh(session(), "any").error().message(), "not signed in");
  EXPECT_EQ(auth::api_call(session(), "GET", "/api/timer", std::nullopt).error().message(),
            "not signed in");
  EXPECT_TRUE(server_.requests().empty());
}

// Only invalid_grant ends the session: tokens are cleared from the pairing and the store, the
// notice is set and the callback runs once.
TEST_F(AuthTest, ARevokedGrantSignsOutWithTheNotice) {
  server_.on_token([] { return Reply{400, R"({"error":"invalid_grant"})"}; });
  sign_in(tokens("stored", 0));
  const auto token = auth::current_access_token(session());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "token refresh failed (invalid_grant)");
  EXPECT_FALSE(held());
  EXPECT_EQ(notice(), Pairing::notice_text);
  EXPECT_FALSE(store_.get());
  EXPECT_EQ(signed_out_calls_, 1);
}

// The message names the OAuth error code when the body has one and the status otherwise, including
// a 200 reply that carries no access token. In every case both the pairing and the store keep the
// old tokens and no sign-out happens.
TEST_F(AuthTest, OtherRefreshFailuresKeepTheTokensForTheNextTry) {
  struct Case {
    std::function<Reply()> reply;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[] {
         return Reply{500, "<html>down</html>"};
       },
       "token refresh failed (500)"},
      {[] {
         return Reply{400, R"({"error":"invalid_request"})"};
       },
       "token refresh failed (invalid_request)"},
      {[] {
         return Reply{200, R"({"token_type":"Bearer"})"};
       },
       "token refresh failed (200)"},
  };
  for (const auto& c : cases) {
    server_.on_token(c.reply);
    sign_in(tokens("stored", 0));
    const auto token = auth::current_access_token(session());
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), c.message);
    EXPECT_EQ(held()->access_token, "stored");
    EXPECT_EQ(store_.get()->access_token, "stored");
  }
  EXPECT_EQ(signed_out_calls_, 0);
}

TEST_F(AuthTest, AnUnreachableTokenEndpointKeepsTheTokens) {
  OAuthTokens t = tokens("stored", 0);
  {
    // The server is destroyed when the block ends, leaving a token endpoint with nothing
    // answering, so the failure comes from the HTTP layer rather than from an OAuth reply.
    RawHttpServer gone([](RawHttpServer&, int, const RawRequest&) {});
    t.token_endpoint = gone.url("/token");
  }
  sign_in(t);
  const auto token = auth::current_access_token(session());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().kind(), AuthError::Kind::OAuth);
  EXPECT_EQ(token.error().oauth_error()->kind(), OAuthError::Kind::Http);
  EXPECT_EQ(held(), t);
  EXPECT_EQ(signed_out_calls_, 0);
}

// The refreshed tokens are not taken up when saving fails: the store's error is returned and the
// pairing keeps "stored".
TEST_F(AuthTest, StoringTheRefreshedTokensFailsAndTheOldOnesStay) {
  sign_in(tokens("stored", 0));
  store_.fail_writes = true;
  const auto token = auth::current_access_token(session());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "keychain is locked");
  EXPECT_EQ(held()->access_token, "stored");
}

// ---- force_refresh ----

TEST_F(AuthTest, ForceRefreshOfAReplacedTokenReturnsTheStoredOneWithoutTheServer) {
  // A token that is no longer current was already replaced, so force_refresh hands back the
  // current one without asking the server.
  sign_in(fresh_tokens("current"));
  const auto token = auth::force_refresh(session(), "older");
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "current");
  EXPECT_EQ(server_.token_requests, 0);
}

// The current token has an hour left, yet force_refresh still fetches a new one.
TEST_F(AuthTest, ForceRefreshRefreshesWhateverTheExpiry) {
  sign_in(fresh_tokens("current"));
  const auto token = auth::force_refresh(session(), "current");
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, "fresh");
  EXPECT_EQ(server_.token_requests, 1);
  EXPECT_EQ(held()->access_token, "fresh");
}

// ---- a refresh that races a sign-out or another refresh ----

TEST_F(AuthTest, ASignOutDuringARefreshStands) {
  // The refresh is held at the server while the pairing signs out, then released; the refresh
  // result must not bring the tokens back, and the caller gets no token rather than an error.
  sign_in(tokens("stored", 0));
  server_.hold_tokens = true;
  auto refreshing =
      std::async(std::launch::async, [&] { return auth::current_access_token(session()); });
  server_.wait_for_token_request();
  auto signed_out = pairing_->with([&](Pairing& p) { return p.sign_out(store_); });
  ASSERT_TRUE(signed_out && *signed_out);
  server_.hold_tokens = false;

  const auto token = refreshing.get();
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_FALSE(*token);
  EXPECT_FALSE(held());
  EXPECT_FALSE(store_.get());
}

// Unlike current_access_token, force_refresh reports the sign-out that happened during its request
// as the "not signed in" error.
TEST_F(AuthTest, ForceRefreshAfterASignOutDuringItIsNotSignedIn) {
  sign_in(fresh_tokens("current"));
  server_.hold_tokens = true;
  auto refreshing =
      std::async(std::launch::async, [&] { return auth::force_refresh(session(), "current"); });
  server_.wait_for_token_request();
  ASSERT_TRUE(pairing_->with([&](Pairing& p) { return p.sign_out(store_); }));
  server_.hold_tokens = false;
  EXPECT_EQ(refreshing.get().error().message(), "not signed in");
  EXPECT_FALSE(held());
}

// A new sign-in happens while the old refresh is held. The old refresh's invalid_grant is still
// returned, but the newer tokens, the store and the notice stay untouched and no sign-out runs.
TEST_F(AuthTest, AGrantRevokedUnderTheOldSessionDoesNotEndANewSignIn) {
  server_.on_token([] { return Reply{400, R"({"error":"invalid_grant"})"}; });
  sign_in(tokens("old", 0));
  server_.hold_tokens = true;
  auto refreshing =
      std::async(std::launch::async, [&] { return auth::current_access_token(session()); });
  server_.wait_for_token_request();
  const OAuthTokens newer = fresh_tokens("newer");
  sign_in(newer);
  server_.hold_tokens = false;

  const auto token = refreshing.get();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "token refresh failed (invalid_grant)");
  EXPECT_EQ(held(), newer);
  EXPECT_EQ(store_.get(), newer);
  EXPECT_FALSE(notice());
  EXPECT_EQ(signed_out_calls_, 0);
}

// Six callers with an expired token and one force_refresh naming that same token all wait on a
// single held request; after release every one gets "fresh" and the server saw exactly one token
// request.
TEST_F(AuthTest, ConcurrentCallersShareOneRefresh) {
  sign_in(tokens("stored", 0));
  server_.hold_tokens = true;
  std::vector<std::future<AuthResult<std::optional<std::string>>>> callers;
  for (int i = 0; i < 6; ++i) {
    callers.push_back(
        std::async(std::launch::async, [&] { return auth::current_access_token(session()); }));
  }
  auto forced =
      std::async(std::launch::async, [&] { return auth::force_refresh(session(), "stored"); });
  server_.wait_for_token_request();
  std::this_thread::sleep_for(50ms);  // lets the others line up behind the first
  server_.hold_tokens = false;

  for (auto& caller : callers) {
    const auto token = caller.get();
    ASSERT_TRUE(token && *token);
    EXPECT_EQ(**token, "fresh");
  }
  EXPECT_EQ(forced.get().value(), "fresh");
  EXPECT_EQ(server_.token_requests, 1);
}

// ---- rejecting ----

TEST_F(AuthTest, RejectingTheCurrentTokenSignsOutWithTheNotice) {
  // Rejecting a token that is not current changes nothing; rejecting the current one signs out
  // with the notice, and rejecting it again does not call the callback a second time.
  sign_in(fresh_tokens("current"));
  ASSERT_TRUE(auth::reject_access_token_blocking(session(), "older"));
  EXPECT_TRUE(held());
  EXPECT_EQ(signed_out_calls_, 0);

  ASSERT_TRUE(auth::reject_access_token_blocking(session(), "current"));
  EXPECT_FALSE(held());
  EXPECT_EQ(notice(), Pairing::notice_text);
  EXPECT_EQ(signed_out_calls_, 1);

  ASSERT_TRUE(auth::reject_access_token_blocking(session(), "current"));
  EXPECT_EQ(signed_out_calls_, 1);
}

// If clearing the store fails, the store's error is returned and the sign-in and callback count
// stay as they were.
TEST_F(AuthTest, RejectSessionThatCannotClearTheStoreKeepsTheSignIn) {
  sign_in(fresh_tokens());
  store_.fail_writes = true;
  const auto rejected = auth::reject_session(session());
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message(), "keychain is locked");
  EXPECT_TRUE(held());
  EXPECT_EQ(signed_out_calls_, 0);
}

// Here the sign-out itself succeeds and the tokens are gone; only the callback's failure is
// reported.
TEST_F(AuthTest, RejectSessionReportsTheAfterEffectsFailure) {
  sign_in(fresh_tokens());
  auth::Session s = session();
  s.signed_out = [] { return AuthResult<void>(std::unexpected(AuthError::poisoned_lock())); };
  const auto rejected = auth::reject_session(s);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(held());
}

// ---- the pairing lock ----

TEST_F(AuthTest, APoisonedPairingLockFailsEveryOperation) {
  // A task that throws inside the lock poisons it; every later operation then fails with the
  // poisoned-lock message before any request or callback.
  sign_in(fresh_tokens());
  EXPECT_THROW(pairing_->with([](Pairing&) { throw std::runtime_error("task failed"); }),
               std::runtime_error);
  EXPECT_TRUE(pairing_->poisoned());
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(auth::current_access_token(session()).error().message(), poisoned);
  EXPECT_EQ(auth::force_refresh(session(), "current").error().message(), poisoned);
  EXPECT_EQ(auth::reject_session(session()).error().message(), poisoned);
  EXPECT_EQ(auth::reject_access_token_blocking(session(), "current").error().message(), poisoned);
  EXPECT_EQ(auth::api_call(session(), "GET", "/api/timer", std::nullopt).error().message(),
            poisoned);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(signed_out_calls_, 0);
}

// ---- authorized calls ----

std::vector<std::string> our_headers(const RawRequest& request) {
  // Keeps only the four headers set by the client, in the order the server received them, so the
  // test can also check their order.
  std::vector<std::string> out;
  for (const auto& [name, value] : request.headers) {
    if (name == "accept" || name == "authorization" || name == "x-device-name" ||
        name == "content-type") {
      out.push_back(name + ": " + value);
    }
  }
  return out;
}

// The target keeps its query string and the body arrives byte for byte; the headers include the
// fixture's device name.
TEST_F(AuthTest, ApiCallSendsTheHeadersAndTheBodyToTheServerPath) {
  sign_in(fresh_tokens("current"));
  const auto response =
      auth::api_call(session(), "POST", "/api/spans?x=1", std::string_view(R"({"a":1})"));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(*response, (HttpResponse{200, R"({"ok":true})"}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/spans?x=1");
  EXPECT_EQ(requests[0].body, R"({"a":1})");
  EXPECT_EQ(
      our_headers(requests[0]),
      (std::vector<std::string>{"accept: application/json", "authorization: Bearer current",
                                "x-device-name: work-laptop", "content-type: application/json"}));
}

// The API accepts only "Bearer fresh", so the first send with "current" gets a 401, one refresh
// runs, and the second send succeeds.
TEST_F(AuthTest, ApiCallRefreshesOnceAfterA401AndSendsAgain) {
  sign_in(fresh_tokens("current"));
  server_.on_api([](const RawRequest& request) {
    const std::string* authorization = request.header("authorization");
    return authorization != nullptr && *authorization == "Bearer fresh"
               ? Reply{200, "[]"}
               : Reply{401, R"({"error":"x"})"};
  });
  const auto response = auth::api_call(session(), "GET", "/api/timer", std::nullopt);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(server_.token_requests, 1);
  EXPECT_EQ(store_.get()->access_token, "fresh");
  EXPECT_EQ(signed_out_calls_, 0);
}

// After a second 401 the response is returned to the caller, not an error, but the token is
// rejected, which signs out with the notice; ensure_ok then turns it into "401 refused".
TEST_F(AuthTest, ASecond401RejectsTheTokenAndIsTheResult) {
  sign_in(fresh_tokens("current"));
  server_.on_api([](const RawRequest&) { return Reply{401, "refused"}; });
  const auto response = auth::api_call(session(), "GET", "/api/timer", std::nullopt);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(*response, (HttpResponse{401, "refused"}));
  EXPECT_FALSE(held());
  EXPECT_EQ(notice(), Pairing::notice_text);
  EXPECT_EQ(signed_out_calls_, 1);
  EXPECT_EQ(auth::ensure_ok(*response).error().message(), "401 refused");
}

// A refresh that fails with 503 after a 401 becomes the result, and since it is not a revoked
// grant, the tokens stay.
TEST_F(AuthTest, ARefreshFailureAfterA401IsTheResult) {
  sign_in(fresh_tokens("current"));
  server_.on_api([](const RawRequest&) { return Reply{401, ""}; });
  server_.on_token([] { return Reply{503, "busy"}; });
  const auto response = auth::api_call(session(), "GET", "/api/timer", std::nullopt);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "token refresh failed (503)");
  EXPECT_TRUE(held());
}

// Only 401 triggers a refresh; a 403 comes back after one request.
TEST_F(AuthTest, OtherStatusesAreNotRetried) {
  sign_in(fresh_tokens("current"));
  server_.on_api([](const RawRequest&) { return Reply{403, "forbidden"}; });
  const auto response = auth::api_call(session(), "DELETE", "/api/timer", std::nullopt);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 403);
  EXPECT_EQ(server_.token_requests, 0);
  EXPECT_EQ(server_.requests().size(), 1u);
}

// ---- the pure parts ----

TEST(SendAuthorized, TheOneRetryRule) {
  // Each send returns the next entry of answers in order; the refresh always receives t1 and gives
  // t2 unless an error is set; rejects lists what the reject callback received.
  struct Case {
    std::string name;
    std::vector<AuthResult<HttpResponse>> answers;  // one per send
    std::optional<AuthError> refresh_error;
    std::vector<std::string> expected_sends;
    std::vector<std::string> expected_rejects;
    std::variant<int, std::string> expected;  // a status or an error message
  };
  const auto ok = [](int status) {
    return AuthResult<HttpResponse>(HttpResponse{static_cast<std::uint16_t>(status), ""});
  };
  const AuthResult<HttpResponse> down =
      std::unexpected(AuthError::http(HttpError::transport("down")));
  // Only two 401s in a row reject a token, and it is t2, the one that was refused last; a
  // transport error or failed refresh after a 401 becomes the result without any reject.
  const std::vector<Case> cases = {
      {"200 at once", {ok(200)}, std::nullopt, {"t1"}, {}, 200},
      {"500 is not retried", {ok(500)}, std::nullopt, {"t1"}, {}, 500},
      {"transport failure", {down}, std::nullopt, {"t1"}, {}, std::string("down")},
      {"401 then 200", {ok(401), ok(200)}, std::nullopt, {"t1", "t2"}, {}, 200},
      {"401 then 401", {ok(401), ok(401)}, std::nullopt, {"t1", "t2"}, {"t2"}, 401},
      {"401 then transport failure",
       {ok(401), down},
       std::nullopt,
       {"t1", "t2"},
       {},
       std::string("down")},
      {"401 and the refresh fails",
       {ok(401)},
       AuthError::not_signed_in(),
       {"t1"},
       {},
       std::string("not signed in")},
  };
  for (const auto& c : cases) {
    std::vector<std::string> sends;
    std::vector<std::string> rejects;
    std::size_t next = 0;
    const auto result = auth::send_authorized(
        "t1",
        [&](const std::string& token) {
          sends.push_back(token);
          return c.answers.at(next++);
        },
        [&](const std::string& refused) -> AuthResult<std::string> {
          EXPECT_EQ(refused, "t1");
          if (c.refresh_error) return std::unexpected(*c.refresh_error);
          return "t2";
        },
        [&](const std::string& token) { rejects.push_back(token); });
    EXPECT_EQ(sends, c.expected_sends) << c.name;
    EXPECT_EQ(rejects, c.expected_rejects) << c.name;
    if (const int* status = std::get_if<int>(&c.expected)) {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(result->status, *status) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().message(), std::get<std::string>(c.expected)) << c.name;
    }
  }
}

// Headers come in a fixed order; the device name is left out only when empty and otherwise passed
// unchanged, spaces included, and content-type appears only when the last argument is true.
TEST(ApiHeaders, InOrderAndOnlyWhenNeeded) {
  using Headers = std::vector<HttpHeader>;
  EXPECT_EQ(auth::api_headers("tok", "Mac", true), (Headers{{"accept", "application/json"},
                                                            {"authorization", "Bearer tok"},
                                                            {"x-device-name", "Mac"},
                                                            {"content-type", "application/json"}}));
  EXPECT_EQ(auth::api_headers("tok", "", false),
            (Headers{{"accept", "application/json"}, {"authorization", "Bearer tok"}}));
  EXPECT_EQ(auth::api_headers("tok", " Mac ", false).back(),
            (HttpHeader{"x-device-name", " Mac "}));
}

// Statuses 200 to 299 pass the response through unchanged; any other status becomes "status body",
// so an empty body leaves a trailing space as in "404 ".
TEST(EnsureOk, TwoHundredsPassOthersBecomeStatusAndBody) {
  const std::vector<std::pair<HttpResponse, std::optional<std::string>>> cases = {
      {{200, "{}"}, std::nullopt},
      {{204, ""}, std::nullopt},
      {{299, "x"}, std::nullopt},
      {{199, "early"}, "199 early"},
      {{300, "moved"}, "300 moved"},
      {{404, ""}, "404 "},
      {{409, R"({"error":"conflict"})"}, R"(409 {"error":"conflict"})"},
  };
  for (const auto& [response, message] : cases) {
    const auto checked = auth::ensure_ok(response);
    if (message) {
      ASSERT_FALSE(checked) << response.status;
      EXPECT_EQ(checked.error().message(), *message);
    } else {
      ASSERT_TRUE(checked) << response.status;
      EXPECT_EQ(*checked, response);
    }
  }
}

TEST(SystemClockTest, ReadsUnixMilliseconds) {
  SystemClock clock;
  // 2020-01-01 and 2200-01-01: a reading in Unix milliseconds, not seconds or nanoseconds.
  EXPECT_GT(clock.unix_ms(), 1'577'836'800'000u);
  EXPECT_LT(clock.unix_ms(), 7'258'118'400'000u);
}

}  // namespace
}  // namespace quorvelin
