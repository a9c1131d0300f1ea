// The whole sign-in against the stand-in server: discovery, the authorization
// URL, a browser that follows the authorize redirect to the loopback
// listener, the code exchange, the sealed token store, authorized calls,
// refresh after an expired token, and the end of a revoked grant.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "memory_keychain.hpp"
#include "quorvelin/auth.hpp"
#include "quorvelin/keychain.hpp"
#include "quorvelin/loopback.hpp"
#include "quorvelin/oauth.hpp"
#include "stand_in_server.hpp"
#include "temp_dir.hpp"

namespace quorvelin {
namespace {

using namespace std::chrono_literals;
using testing::StandInServer;
using testing::TempDir;

class SignInFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!StandInServer::available()) GTEST_SKIP() << "testserver is not built";
    server_ = std::make_unique<StandInServer>();
    keychain_ = std::make_shared<testing::MemoryKeychain>();
    store_ = std::make_unique<KeyringStore>(dir_.path() / "tokens", keychain_,
                                            std::make_shared<KeyCache>());
    auto loaded = Pairing::load(dir_.path() / "settings.json", *store_, "ana's laptop");
    ASSERT_TRUE(loaded) << loaded.error().message();
    ASSERT_TRUE(loaded->set_server_url(*store_, server_->origin() + "//"));
    pairing_ = std::make_unique<PairingLock>(std::move(*loaded));
  }

  auth::Session session() {
    return auth::Session{*pairing_, *store_, http_, clock_, gate_, [this]() -> AuthResult<void> {
                           ++signed_out_calls_;
                           return {};
                         }};
  }

  void script(const nlohmann::json& body) {
    const std::string text = body.dump();
    const std::array<HttpHeader, 1> headers{HttpHeader{"content-type", "application/json"}};
    const auto response = http_.request("POST", server_->origin() + "/__test/oauth", headers, text);
    ASSERT_TRUE(response && response->status == 200) << text;
  }

  nlohmann::json inspect() {
    const auto response =
        http_.request("GET", server_->origin() + "/__test/oauth", {}, std::nullopt);
    return nlohmann::json::parse(response.value().body);
  }

  // Runs the sign-in the way the shell does, with this test as the browser.
  void sign_in() {
    const auto [server_url, client_id, device_name] =
        pairing_
            ->with([](Pairing& p) {
              return std::tuple{p.settings().serverUrl, p.settings().oauthClientId,
                                p.device_name()};
            })
            .value();
    auto listener = Loopback::bind();
    ASSERT_TRUE(listener) << listener.error().message();
    const Pkce pkce = oauth::pkce();
    const auto endpoints = oauth::discover(http_, server_url);
    ASSERT_TRUE(endpoints) << endpoints.error().message();
    const auto url = oauth::authorization_url(
        AuthorizationRequest{*endpoints, client_id, listener->redirect_uri(), pkce, device_name});
    ASSERT_TRUE(url) << url.error().message();

    // The browser follows the authorize redirect to the listener and shows its page.
    auto browser = std::async(std::launch::async, [&] {
      BlockingHttp browser_http(10s);
      return browser_http.request("GET", *url, {}, std::nullopt);
    });
    const auto callback = listener->accept_callback(20s);
    ASSERT_TRUE(callback) << callback.error().message();
    const auto page = browser.get();
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, loopback::signed_in_text);

    const auto tokens = oauth::exchange_code(http_, *endpoints, client_id, listener->redirect_uri(),
                                             pkce, *callback, clock_.unix_ms());
    ASSERT_TRUE(tokens) << tokens.error().message();
    const auto stored =
        pairing_->with([&](Pairing& p) { return p.complete_sign_in(*store_, *tokens); });
    ASSERT_TRUE(stored && *stored);
  }

  std::optional<OAuthTokens> held() {
    return pairing_->with([](Pairing& p) { return p.tokens(); }).value();
  }

  TempDir dir_;
  std::unique_ptr<StandInServer> server_;
  std::shared_ptr<testing::MemoryKeychain> keychain_;
  std::unique_ptr<KeyringStore> store_;
  std::unique_ptr<PairingLock> pairing_;
  BlockingHttp http_{10s};
  SystemClock clock_;
  RefreshGate gate_;
  int signed_out_calls_ = 0;
};

TEST_F(SignInFlow, SignInThenAuthorizedCallsRefreshAfterExpiryAndRetry) {
  sign_in();
  if (HasFatalFailure()) return;

  const auto first = held();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->client_id, settings::alternate_oauth_client_id());
  EXPECT_EQ(first->resource, server_->origin() + "/api/mcp");
  EXPECT_EQ(first->token_endpoint, server_->origin() + "/oauth/token");
  // Sealed on disk: a fresh store reads the same tokens back.
  KeyringStore reopened(dir_.path() / "tokens", keychain_, std::make_shared<KeyCache>());
  EXPECT_EQ(reopened.load().value(), first);
  EXPECT_EQ(inspect()["lastAuthorization"]["device_name"], "ana's laptop");

  const auto me = auth::api_call(session(), "GET", "/api/me", std::nullopt);
  ASSERT_TRUE(me) << me.error().message();
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(inspect()["lastDeviceName"], "ana's laptop");

  // The server expires the access token: 401, one refresh, the retry succeeds.
  script({{"expireAccessTokens", true}});
  const auto retried = auth::api_call(session(), "GET", "/api/me", std::nullopt);
  ASSERT_TRUE(retried) << retried.error().message();
  EXPECT_EQ(retried->status, 200);
  const auto second = held();
  ASSERT_TRUE(second);
  EXPECT_NE(second->access_token, first->access_token);
  EXPECT_NE(second->refresh_token, first->refresh_token);  // rotated
  EXPECT_EQ(reopened.load().value(), second);

  // Tokens that live under a minute are refreshed before they are used.
  script({{"accessTokenLifetime", 30}});
  ASSERT_TRUE(auth::force_refresh(session(), second->access_token));
  const auto third = held();
  const auto token = auth::current_access_token(session());
  ASSERT_TRUE(token && *token) << (token ? "" : token.error().message());
  EXPECT_NE(**token, third->access_token);
  EXPECT_EQ(held()->access_token, **token);
  EXPECT_EQ(signed_out_calls_, 0);
}

TEST_F(SignInFlow, ARevokedGrantEndsTheSignInWithTheNotice) {
  sign_in();
  if (HasFatalFailure()) return;

  script({{"revokeGrants", true}});
  const auto call = auth::api_call(session(), "GET", "/api/me", std::nullopt);
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error().message(), "token refresh failed (invalid_grant)");
  EXPECT_FALSE(held());
  EXPECT_EQ(pairing_->with([](Pairing& p) { return p.notice(); }).value(), Pairing::notice_text);
  EXPECT_EQ(store_->load().value(), std::nullopt);
  EXPECT_EQ(signed_out_calls_, 1);
  EXPECT_EQ(auth::api_call(session(), "GET", "/api/me", std::nullopt).error().message(),
            "not signed in");
}

TEST_F(SignInFlow, TwoRefusalsInARowRejectTheToken) {
  sign_in();
  if (HasFatalFailure()) return;
  script({{"rejectApiCalls", 2}});
  const auto call = auth::api_call(session(), "GET", "/api/me", std::nullopt);
  ASSERT_TRUE(call) << call.error().message();
  EXPECT_EQ(call->status, 401);
  EXPECT_FALSE(held());
  EXPECT_EQ(signed_out_calls_, 1);
}

TEST_F(SignInFlow, DiscoveryUsesTheListedServerOnItsOwnOriginAndReports503) {
  const std::string origin = server_->origin();
  const std::string second = "http://localhost:" + std::to_string(server_->port());
  script({{"metadataStatus", 404}});
  const auto found = oauth::discover(http_, origin);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, (AuthEndpoints{origin + "/api/mcp", second + "/issuer/oauth/authorize",
                                   second + "/issuer/oauth/token"}));

  script({{"metadataStatus", 503}, {"issuerMetadataStatus", 503}});
  const auto unavailable = oauth::discover(http_, origin);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().message(), "Clerk is not configured on this server");
}

TEST_F(SignInFlow, ARedirectWithAnotherStateIsRefusedBeforeAnyExchange) {
  const auto endpoints = oauth::discover(http_, server_->origin());
  ASSERT_TRUE(endpoints);
  auto listener = Loopback::bind();
  ASSERT_TRUE(listener);
  const Pkce attempt = oauth::pkce();
  const Pkce other = oauth::pkce();
  const auto url = oauth::authorization_url(
      AuthorizationRequest{*endpoints, "qvDesktopClientB", listener->redirect_uri(), other, ""});
  auto browser = std::async(std::launch::async, [&] {
    BlockingHttp browser_http(10s);
    return browser_http.request("GET", url.value(), {}, std::nullopt);
  });
  const auto callback = listener->accept_callback(20s);
  ASSERT_TRUE(callback);
  (void)browser.get();
  const auto tokens = oauth::exchange_code(http_, *endpoints, "qvDesktopClientB",
                                           listener->redirect_uri(), attempt, *callback, 0);
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().message(), "authorization state mismatch");
  EXPECT_TRUE(inspect()["grants"].empty());
}

}  // namespace
}  // namespace quorvelin
