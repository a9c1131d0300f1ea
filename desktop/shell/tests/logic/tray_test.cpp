#include "tray.hpp"

#include <gtest/gtest.h>

#include "shell_fixture.hpp"

namespace quorvelin {
namespace {

using nlohmann::ordered_json;
using testing::reply;
using testing::ShellTest;

TEST(TrayTooltip, ShowsTheElapsedTimeAndTheProjectName) {
  const std::uint64_t now = timer::parse_iso_ms("2024-05-01T12:00:00.000Z").value();
  const struct {
    std::optional<RunningTimer> timer;
    std::string tooltip;
  } cases[] = {
      {std::nullopt, "Quorvelin"},
      {RunningTimer{"1", "2024-05-01T10:57:55.000Z", "Client work"}, "1:02:05 · Client work"},
      {RunningTimer{"1", "2024-05-01T10:57:55.000Z", "  Client work\t"}, "1:02:05 · Client work"},
      {RunningTimer{"1", "2024-05-01T10:57:55.000Z", "   "}, "1:02:05"},
      {RunningTimer{"1", "2024-05-01T10:57:55.000Z", std::nullopt}, "1:02:05"},
      {RunningTimer{"1", "2024-05-01T12:00:00.999+00:00", std::nullopt}, "0:00:00"},
      {RunningTimer{"1", "2024-05-01T13:00:00.000Z", std::nullopt}, "0:00:00"},
      {RunningTimer{"1", "yesterday", std::nullopt}, "0:00:00"},
      {RunningTimer{"1", "2024-04-30T06:00:00.000Z", std::nullopt}, "30:00:00"},
      {RunningTimer{"1", "2024-05-01T13:59:59.500+02:00", std::nullopt}, "0:00:00"},
      {RunningTimer{"1", "2024-05-01T11:59:00.000Z", std::nullopt}, "0:01:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timer::tray_tooltip(c.timer, now), c.tooltip) << (c.timer ? c.timer->start : "none");
  }
}

class Tray : public ShellTest {
 protected:
  void serve_timer(const std::string& body, std::uint16_t status = 200) {
    fake_http_->on("GET /api/timer", {reply(status, body)});
  }
};

TEST_F(Tray, ItemStatesFollowTheSignInTheTimerAndTheSettings) {
  const RunningTimer timer{"9", "2024-05-01T11:00:00.000Z", std::nullopt};
  const struct {
    bool signed_in;
    bool running;
    bool paused;
    bool private_mode;
    std::vector<bool> states;  // start, stop, continue enabled; pause, private checked
    std::string tooltip;
  } cases[] = {
      {false, false, false, false, {false, false, false, false, false}, "Quorvelin"},
      {false, true, true, false, {false, false, false, true, false}, "1:00:00"},
      {true, false, false, true, {true, false, true, false, true}, "Quorvelin"},
      {true, true, true, true, {false, true, false, true, true}, "1:00:00"},
  };
  for (const auto& c : cases) {
    if (c.signed_in) {
      sign_in();
    } else {
      ASSERT_TRUE(state_->pairing.with([&](Pairing& p) { return p.sign_out(*tokens_); }).value());
    }
    ASSERT_TRUE(
        state_->pairing.with([&](Pairing& p) { return p.set_capture_paused(c.paused); }).value());
    ASSERT_TRUE(state_->pairing.with([&](Pairing& p) { return p.set_private_mode(c.private_mode); })
                    .value());
    set_running(c.running ? std::optional(timer) : std::nullopt);
    apply_tray(app_);
    EXPECT_EQ(tray_states(), c.states) << c.signed_in << c.running;
    EXPECT_EQ(tooltip(), c.tooltip);
  }
  EXPECT_TRUE(fake_http_->sent().empty());
}

TEST_F(Tray, SyncReadsTheTimerAndFetchesUnknownProjectsOnce) {
  sign_in();
  serve_timer(R"({"entry":{"id":"7","startedAt":"2024-05-01T10:57:55.000Z","projectId":"p2"}})");
  fake_http_->on(
      "GET /api/projects",
      {reply(200,
             R"({"projects":[{"id":"p1","name":"Other"},{"id":"p2","name":"Client work"}]})")});
  sync_tray(app_);
  EXPECT_EQ(running(), (RunningTimer{"7", "2024-05-01T10:57:55.000Z", "Client work"}));
  EXPECT_EQ(tooltip(), "1:02:05 · Client work");
  EXPECT_EQ(tray_states(), (std::vector<bool>{false, true, false, false, false}));
  sync_tray(app_);
  EXPECT_EQ(fake_http_->lines(),
            (std::vector<std::string>{"GET /api/timer", "GET /api/projects", "GET /api/timer"}));
  const auto headers = fake_http_->sent()[0].headers;
  EXPECT_EQ(headers, (std::vector<HttpHeader>{{"accept", "application/json"},
                                              {"authorization", "Bearer access-1"},
                                              {"x-device-name", "ana's laptop"}}));

  // A project the server does not list: no label, and the map is refreshed.
  serve_timer(R"({"entry":{"id":"8","startedAt":"2024-05-01T11:00:00.000Z","projectId":"p3"}})");
  fake_http_->on("GET /api/projects", {reply(500, "oops")});
  sync_tray(app_);
  EXPECT_EQ(running(), (RunningTimer{"8", "2024-05-01T11:00:00.000Z", std::nullopt}));
  EXPECT_EQ(tooltip(), "1:00:00");
}

TEST_F(Tray, AnUnreadableOrFailedTimerReadLeavesNoTimer) {
  sign_in();
  const std::pair<std::uint16_t, std::string> replies[] = {
      {204, ""},
      {500, R"({"entry":{"id":"7","startedAt":"s"}})"},
      {201, R"({"entry":{"id":"7","startedAt":"s"}})"},
      {200, R"({"other":1})"},
      {200, "not json"},
      {200, R"({"entry":{"id":"7","startedAt":"s"},"entry":null})"},
  };
  for (const auto& [status, body] : replies) {
    set_running(RunningTimer{"old", "2024-05-01T11:00:00.000Z", std::nullopt});
    serve_timer(body, status);
    sync_tray(app_);
    EXPECT_EQ(running(), std::nullopt) << status << " " << body;
    EXPECT_EQ(tray_states(), (std::vector<bool>{true, false, true, false, false}));
  }
  fake_http_->on("GET /api/timer", {std::unexpected(HttpError::transport("timed out"))});
  set_running(RunningTimer{"old", "s", std::nullopt});
  sync_tray(app_);
  EXPECT_EQ(running(), std::nullopt);
  EXPECT_TRUE(event_names().empty());
}

TEST_F(Tray, SignedOutSyncMakesNoCall) {
  set_running(RunningTimer{"old", "2024-05-01T11:00:00.000Z", std::nullopt});
  sync_tray(app_);
  EXPECT_EQ(running(), std::nullopt);
  EXPECT_TRUE(fake_http_->sent().empty());
}

TEST_F(Tray, ASyncThatFindsTheSignInRefusedTellsThePage) {
  sign_in("access-1");
  serve_timer(R"({"error":"invalid_token"})", 401);
  fake_http_->on(
      "POST /oauth/token",
      {reply(200, R"({"access_token":"access-2","refresh_token":"r2","expires_in":3600})")});
  sync_tray(app_);
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(payloads(events::auth_changed), (std::vector<ordered_json>{false, false}));
  EXPECT_EQ(tray_states(), (std::vector<bool>{false, false, false, false, false}));
}

TEST_F(Tray, TimerActionsPostThenReReadTheServer) {
  sign_in();
  fake_http_->on("POST /api/timer/start", {reply(201, "{}")});
  fake_http_->on("POST /api/timer/stop", {reply(409, R"({"error":"no_running_timer"})")});
  serve_timer(R"({"entry":null})");
  EXPECT_TRUE(timer_action(app_, "/api/timer/start"));
  const auto stopped = timer_action(app_, "/api/timer/stop");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), R"(409 {"error":"no_running_timer"})");
  EXPECT_EQ(fake_http_->lines(),
            (std::vector<std::string>{"POST /api/timer/start", "GET /api/timer",
                                      "POST /api/timer/stop", "GET /api/timer"}));
  const auto sent = fake_http_->sent();
  EXPECT_EQ(sent[0].body, "{}");
  EXPECT_EQ(sent[0].headers.back(), (HttpHeader{"content-type", "application/json"}));

  fake_http_->on("POST /api/timer/start", {reply(409, "already running")});
  EXPECT_EQ(app_.invoke("start_timer").error(), "409 already running");
  fake_http_->on("POST /api/timer/start",
                 {std::unexpected(HttpError::transport("connection refused"))});
  EXPECT_EQ(app_.invoke("start_timer").error(), "connection refused");
}

TEST_F(Tray, TimerActionsWhileSignedOutOrBeforeSetup) {
  EXPECT_EQ(app_.invoke("start_timer").error(), "not signed in");
  EXPECT_TRUE(fake_http_->sent().empty());
  framework::fake::FakeApp bare(run::inner(nullptr), dir_.path() / "bare");
  EXPECT_EQ(timer_action(bare, "/api/timer/start").error(), "app not ready");
}

TEST_F(Tray, TheTimerHotkeyStopsOrStartsAndNeverContinues) {
  auto window = std::dynamic_pointer_cast<framework::fake::FakeWindow>(app_.get_window("main"));
  toggle_timer(app_);  // signed out: the window comes forward to sign in
  EXPECT_EQ(window->calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_TRUE(fake_http_->sent().empty());

  sign_in();
  serve_timer(R"({"entry":null})");
  toggle_timer(app_);
  set_running(RunningTimer{"7", "2024-05-01T11:00:00.000Z", std::nullopt});
  toggle_timer(app_);
  EXPECT_EQ(fake_http_->lines(),
            (std::vector<std::string>{"POST /api/timer/start", "GET /api/timer",
                                      "POST /api/timer/stop", "GET /api/timer"}));
}

TEST_F(Tray, MenuItems) {
  sign_in();
  serve_timer(R"({"entry":null})");
  fake_http_->on("POST /api/timer/continue", {reply(200, "{}")});
  apply_tray(app_);
  EXPECT_TRUE(app_.click_menu_item("continue"));
  EXPECT_EQ(fake_http_->lines(),
            (std::vector<std::string>{"POST /api/timer/continue", "GET /api/timer"}));

  auto window = std::dynamic_pointer_cast<framework::fake::FakeWindow>(app_.get_window("main"));
  window->minimized = true;
  EXPECT_TRUE(app_.click_menu_item("captured"));
  EXPECT_FALSE(window->minimized);
  EXPECT_EQ(event_names(), std::vector<std::string>{"show-captured-today"});
  EXPECT_EQ(payloads(events::show_captured_today), std::vector<ordered_json>{nullptr});

  // The check's own mark is not read: the setting decides.
  ASSERT_TRUE(private_->set_checked(true));
  EXPECT_TRUE(app_.click_menu_item("private"));
  EXPECT_TRUE(saved_settings().privateMode);
  EXPECT_EQ(private_->is_checked().value(), true);

  EXPECT_FALSE(handle_tray_menu(app_, "update"));
  EXPECT_FALSE(handle_tray_menu(app_, "crash-test-native"));
  EXPECT_FALSE(app_.exit_code());
  EXPECT_TRUE(app_.click_menu_item("quit"));
  EXPECT_EQ(app_.exit_code(), 0);
}

}  // namespace
}  // namespace quorvelin
