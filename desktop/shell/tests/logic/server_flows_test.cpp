// The shell's commands and tray against the stand-in server: sign-in through
// the real loopback listener with this test playing the browser, the timer
// started, read, split and stopped, and sign-out.

#include <gtest/gtest.h>

#include <future>

#include "flows.hpp"
#include "quorvelin/loopback.hpp"
#include "shell_fixture.hpp"
#include "sign_in.hpp"
#include "stand_in_server.hpp"

namespace quorvelin {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::StandInServer;

class ServerFlows : public testing::ShellTest {
 protected:
  // Uses the blocking HTTP transport with a per-request deadline, 10 seconds unless a subclass
  // passes a shorter one.
  explicit ServerFlows(std::chrono::milliseconds deadline = 10s)
      : ShellTest(std::make_shared<BlockingHttp>(deadline)) {}

  void SetUp() override {
    // Skips the whole suite when the test server binary is not available.
    if (!StandInServer::available()) GTEST_SKIP() << "testserver is not built";
    server_ = std::make_unique<StandInServer>();
    // Starts the test clock at the current wall-clock time.
    clock_->now = SystemClock{}.unix_ms();
    // The browser: follows the authorization URL (the server consents at
    // once) to the redirect on the loopback listener.
    opener_->on_open = [this](const std::string& url) {
      browser_ = std::async(std::launch::async, [url] {
        BlockingHttp browser(10s);
        return browser.request("GET", url, {}, std::nullopt);
      });
    };
  }

  // Calls the server's test endpoints with the fixture's own transport and parses the JSON reply;
  // a null body sends no body, and any status other than 200 is reported as a failure.
  nlohmann::json test_call(const char* method, const std::string& path,
                           const nlohmann::json& body = nullptr) {
    const std::array<HttpHeader, 1> headers{HttpHeader{"content-type", "application/json"}};
    const std::string text = body.dump();
    auto response =
        http_->request(method, server_->origin() + path, headers,
                       body.is_null() ? std::nullopt : std::optional<std::string_view>(text));
    EXPECT_TRUE(response && response->status == 200) << path;
    return nlohmann::json::parse(response.value().body);
  }

  std::unique_ptr<StandInServer> server_;
  std::future<HttpResult<HttpResponse>> browser_;
};

TEST_F(ServerFlows, SignInStartSplitStopAndSignOut) {
  auto window = std::dynamic_pointer_cast<framework::fake::FakeWindow>(app_.get_window("main"));
  window->visible = false;
  // The trailing slashes are dropped: the saved serverUrl equals the bare origin.
  const auto signed_in_answer = app_.invoke("sign_in", {{"serverUrl", server_->origin() + "//"}});
  ASSERT_TRUE(signed_in_answer) << signed_in_answer.error();
  EXPECT_EQ(*signed_in_answer, nullptr);
  ASSERT_TRUE(browser_.valid());
  const auto page = browser_.get();
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->body, loopback::signed_in_text);

  EXPECT_TRUE(signed_in());
  EXPECT_EQ(saved_settings().serverUrl, server_->origin());
  EXPECT_TRUE(tokens_->load().value().has_value());
  EXPECT_EQ(payloads(events::auth_changed), std::vector<ordered_json>{true});
  // A successful sign-in enables autostart and shows the hidden main window.
  EXPECT_EQ(autostart_->calls, std::vector<std::string>{"enable"});
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(tray_states(), (std::vector<bool>{true, false, true, false, false}));
  EXPECT_EQ(test_call("GET", "/__test/oauth")["lastAuthorization"]["device_name"], "ana's laptop");

  // Start from the page; the tooltip counts from the server's start.
  ASSERT_EQ(app_.invoke("start_timer").value(), nullptr);
  const auto started = running();
  ASSERT_TRUE(started);
  // 65 seconds after the server's start time, the tooltip reads 0:01:05.
  clock_->now = timer::parse_iso_ms(started->start).value() + 65'000;
  apply_tray(app_);
  EXPECT_EQ(tooltip(), "0:01:05");
  EXPECT_EQ(tray_states(), (std::vector<bool>{false, true, false, false, false}));
  // A second start is refused by the server with 409; only the status prefix is checked.
  EXPECT_EQ(app_.invoke("start_timer").error().substr(0, 4), "409 ");

  // A running entry of a named project, and the absence split off it.
  test_call("PUT", "/__test/desktop",
            {{"entries",
              {{{"id", "e/7"},
                {"projectId", "p1"},
                {"startedAt", "2024-05-01T09:00:00.000Z"},
                {"stoppedAt", nullptr}}}},
             {"projects", {{{"id", "p1"}, {"name", "Client work"}}}}});
  // The seeded entry started at 09:00, so at 10:02:05 the tooltip shows 1:02:05 followed by the
  // project name.
  clock_->now = timer::parse_iso_ms("2024-05-01T10:02:05.000Z").value();
  sync_tray(app_);
  EXPECT_EQ(tooltip(), "1:02:05 · Client work");
  // Splitting at 09:40 stops e/7 there and starts a new entry at 09:40, which becomes the running
  // one, so the tooltip counts 10:02:05 minus 09:40, or 0:22:05.
  ASSERT_EQ(app_.invoke("resolve_idle_return", {{"action", "split"},
                                                {"entryId", "e/7"},
                                                {"awayStart", "2024-05-01T09:40:00.000Z"},
                                                {"awayEnd", "2024-05-01T10:00:00.000Z"},
                                                {"splitAt", "2024-05-01T09:40:00.000Z"}})
                .value(),
            nullptr);
  const auto entries = test_call("GET", "/__test/desktop")["entries"];
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0]["stoppedAt"], "2024-05-01T09:40:00.000Z");
  EXPECT_EQ(entries[1]["startedAt"], "2024-05-01T09:40:00.000Z");
  EXPECT_EQ(running()->entry_id, entries[1]["id"].get<std::string>());
  EXPECT_EQ(tooltip(), "0:22:05 · Client work");

  // Stop from the tray.
  EXPECT_TRUE(app_.click_menu_item("stop"));
  EXPECT_EQ(running(), std::nullopt);
  // After the stop, the tray shows the same item states as right after sign-in.
  EXPECT_EQ(tray_states(), (std::vector<bool>{true, false, true, false, false}));

  // Sign-out clears the tokens, emits auth_changed false and turns every tray item off.
  ASSERT_EQ(app_.invoke("sign_out").value(), nullptr);
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(tokens_->load().value(), std::nullopt);
  EXPECT_EQ(payloads(events::auth_changed), (std::vector<ordered_json>{true, false}));
  EXPECT_EQ(tray_states(), (std::vector<bool>{false, false, false, false, false}));
}

TEST_F(ServerFlows, ThePromptReadsTheServersThresholds) {
  ASSERT_TRUE(app_.invoke("sign_in", {{"serverUrl", server_->origin()}}));
  ASSERT_TRUE(browser_.get());
  // With the server's nudge threshold at 5 minutes, six minutes of work nudge, so the threshold
  // comes from the server and not from the default of 20.
  test_call("PATCH", "/__test/desktop/settings", {{"nudgeAfterMinutes", 5}});
  const std::uint64_t now = clock_->unix_ms();
  ASSERT_TRUE(spans_->put(Span{"Editor", "notes", timer::unix_ms_to_iso(now - 6 * 60'000),
                               timer::unix_ms_to_iso(now), false}));
  tick_idle_and_nudge(app_);
  const auto nudges = payloads(events::no_timer_nudge);
  ASSERT_EQ(nudges.size(), 1U);
  EXPECT_EQ(nudges[0].dump(), R"({"activeMinutes":6})");
}

TEST_F(ServerFlows, SignInFailures) {
  // Nothing listens, nothing opens, for a blank URL.
  EXPECT_EQ(app_.invoke("sign_in", {{"serverUrl", " "}}).error(), "server URL is empty");
  EXPECT_TRUE(opener_->opened.empty());

  // The browser never comes back: the listener's timeout, and the URL stays saved.
  opener_->on_open = nullptr;
  // The browser is never opened, so the listener gives up after 200 ms; the server URL was saved
  // before the wait.
  const auto timed_out = sign_in_blocking(app_, *state_, server_->origin(), 200ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), LoopbackError::timeout().message());
  EXPECT_EQ(opener_->opened.size(), 1U);
  EXPECT_EQ(saved_settings().serverUrl, server_->origin());

  // The browser cannot be opened.
  opener_->fails = true;
  // The opener failing makes sign_in fail with a "cannot open" message for the URL.
  const auto unopened = app_.invoke("sign_in", {{"serverUrl", server_->origin()}});
  ASSERT_FALSE(unopened);
  EXPECT_TRUE(unopened.error().starts_with("cannot open http")) << unopened.error();

  // Metadata that cannot be read.
  opener_->fails = false;
  // With both metadata reads answering 503, sign_in fails before anything changes: no sign-in, no
  // events, no autostart call.
  test_call("POST", "/__test/oauth", {{"metadataStatus", 503}, {"issuerMetadataStatus", 503}});
  EXPECT_EQ(app_.invoke("sign_in", {{"serverUrl", server_->origin()}}).error(),
            "Clerk is not configured on this server");
  EXPECT_FALSE(signed_in());
  EXPECT_TRUE(event_names().empty());
  EXPECT_TRUE(autostart_->calls.empty());
}

// A transport with a short deadline against a server that does not answer in
// time: the tray refresh gives up, shows no timer, and the tray stays usable.
class HangingServer : public ServerFlows {
 protected:
  // A 1500 ms deadline, shorter than the 4-second delay the test below sets on GET /api/timer.
  HangingServer() : ServerFlows(1500ms) {}
};

TEST_F(HangingServer, ASlowTimerReadLeavesTheTrayUsable) {
  ASSERT_TRUE(app_.invoke("sign_in", {{"serverUrl", server_->origin()}}));
  ASSERT_TRUE(browser_.get());

  test_call("PUT", "/__test/desktop",
            {{"entries",
              {{{"id", "1"},
                {"projectId", nullptr},
                {"startedAt", "2024-05-01T09:00:00.000Z"},
                {"stoppedAt", nullptr}}}}});
  test_call("POST", "/__test/desktop/faults",
            {{"path", "/api/timer"},
             {"method", "GET"},
             {"status", 200},
             {"body", R"({"entry":null})"},
             {"delayMs", 4000}});
  // A stale running timer, which a failed read must clear.
  set_running(RunningTimer{"old", "2024-05-01T08:00:00.000Z", std::nullopt});
  const auto began = std::chrono::steady_clock::now();
  sync_tray(app_);
  // The refresh returns within the transport deadline, well before the delayed reply.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_EQ(running(), std::nullopt);
  EXPECT_EQ(tray_states(), (std::vector<bool>{true, false, true, false, false}));
  // The next read is answered in time again.
  sync_tray(app_);
  // The second read returns the seeded entry "1", so the delay applied to the first read only.
  ASSERT_TRUE(running());
  EXPECT_EQ(running()->entry_id, "1");
}

}  // namespace
}  // namespace quorvelin
