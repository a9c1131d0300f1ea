#include "upload_tick.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "capture_path.hpp"
#include "commands.hpp"
#include "start_fixture.hpp"
#include "server_control.hpp"
#include "stand_in_server.hpp"

namespace quorvelin {
namespace {

using testing::ShellFixture;

constexpr auto token = "upload-tick-token";

// The agent's setup against the stand-in server, whose upload accepts
// `token`; the test reads what the server holds.
class UploadTick : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::StandInServer::available()) GTEST_SKIP() << "testserver is not built";
    server = std::make_unique<testing::StandInServer>();
    control.emplace(server->origin());
    ASSERT_NO_FATAL_FAILURE(control->accept_token(token));
    f.write_settings({{"serverUrl", server->origin() + "/"}});
  }

  nlohmann::json held() { return control->activity(); }

  void store_two_spans() {
    auto& state = *f.state();
    ASSERT_EQ(accept_and_store_span(state, Span{"Editor", "a.txt", "2024-01-01T10:00:00.000Z",
                                                "2024-01-01T10:01:00.000Z", false}),
              true);
    ASSERT_EQ(accept_and_store_span(state, Span{"Browser", "news", "2024-01-01T10:01:00.000Z",
                                                "2024-01-01T10:02:00.000Z", false}),
              true);
  }

  std::size_t pending() {
    auto rows = f.state()->span_store->pending_upload(100);
    return rows ? rows->size() : 999;
  }

  ShellFixture f;
  std::unique_ptr<testing::StandInServer> server;
  std::optional<testing::ServerControl> control;
};

TEST_F(UploadTick, SignedInSendsThePendingSpansWithTheDeviceNameAndMarksThem) {
  f.sign_in(token, server->origin());
  ASSERT_TRUE(f.setup());
  store_two_spans();

  tick_upload(*f.app);
  const auto spans = held()["spans"];
  ASSERT_EQ(spans.size(), 2U);
  EXPECT_EQ(spans[0]["device"], "test-machine");
  EXPECT_EQ(spans[0]["app"], "Editor");
  EXPECT_EQ(spans[1]["title"], "news");
  EXPECT_EQ(pending(), 0U);
  auto schedule = f.state()->upload_schedule.lock();
  ASSERT_TRUE(schedule);
  EXPECT_EQ(**schedule, (UploadSchedule{testing::t0 + 30'000, 0}));
}

TEST_F(UploadTick, IsSkippedWhileSignedOutOrOnAPoisonedLock) {
  struct Case {
    const char* name;
    bool signed_in;
    bool poison_pairing;
    bool poison_schedule;
  };
  for (const Case c :
       {Case{"signed out", false, false, false}, Case{"pairing poisoned", true, true, false},
        Case{"schedule poisoned", true, false, true}}) {
    ShellFixture fresh;
    fresh.write_settings({{"serverUrl", server->origin()}});
    if (c.signed_in) fresh.sign_in(token, server->origin());
    ASSERT_TRUE(fresh.setup()) << c.name;
    auto& state = *fresh.state();
    ASSERT_EQ(accept_and_store_span(state, Span{"Editor", c.name, "2024-01-01T10:00:00.000Z",
                                                "2024-01-01T10:01:00.000Z", false}),
              true);
    if (c.poison_pairing) {
      EXPECT_THROW((void)state.pairing.with([](Pairing&) -> int { throw std::runtime_error("x"); }),
                   std::runtime_error);
    }
    if (c.poison_schedule) state.upload_schedule.poison();
    tick_upload(*fresh.app);
    auto rows = state.span_store->pending_upload(10);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1U) << c.name;
  }
  EXPECT_TRUE(held()["spans"].empty());
}

TEST_F(UploadTick, ARefusedTokenOnlyBacksOff) {
  f.sign_in("not-accepted", server->origin());
  ASSERT_TRUE(f.setup());
  store_two_spans();
  tick_upload(*f.app);
  EXPECT_EQ(pending(), 2U);
  auto schedule = f.state()->upload_schedule.lock();
  ASSERT_TRUE(schedule);
  EXPECT_EQ(**schedule, (UploadSchedule{testing::t0 + 60'000, 1}));
  EXPECT_TRUE(held()["spans"].empty());
}

// The token is due for a refresh and the server knows no such grant: the
// sign-in ends with the notice and the same after-effects as any loss of
// the sign-in (cached timer cleared, the page told), and nothing is sent.
TEST_F(UploadTick, AGrantGoneAtRefreshEndsTheSignInWithItsAfterEffects) {
  f.sign_in(token, server->origin());
  ASSERT_TRUE(f.setup());
  store_two_spans();
  auto& state = *f.state();
  **state.running_timer.lock() = RunningTimer{"entry-1", "2024-01-01T09:00:00.000Z", "Writing"};
  f.clock->now += 3'600'000;

  tick_upload(*f.app);

  const auto pairing = state.pairing.with([](Pairing& p) {
    return std::pair{p.tokens().has_value(), p.notice()};
  });
  ASSERT_TRUE(pairing);
  EXPECT_FALSE(pairing->first);
  EXPECT_EQ(pairing->second, std::string(Pairing::notice_text));
  EXPECT_EQ(**state.running_timer.lock(), std::nullopt);
  std::vector<nlohmann::ordered_json> auth_changes;
  for (const auto& event : f.app->emitted()) {
    if (event.name == events::auth_changed) auth_changes.push_back(event.payload);
  }
  EXPECT_EQ(auth_changes, std::vector<nlohmann::ordered_json>{false});
  EXPECT_EQ(pending(), 2U);
  EXPECT_TRUE(held()["spans"].empty());
}

}  // namespace
}  // namespace quorvelin
