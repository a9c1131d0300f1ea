/*
 * Exercises the shell's command table through a fake app. It covers which names dispatch_command
 * serves, the exact shape of desktop_state, poisoned locks, argument validation and commands run
 * before the state exists. It also covers the token, span, sign-out, server URL and permission
 * commands. The Commands fixture builds on ShellTest, which supplies the app, the state, a fake
 * HTTP client, an opener, a clock and recorders. invoke sends a named command with JSON args
 * through the app, as the page would. Most tests check the reply together with the recorded side
 * effects: HTTP lines, emitted events, tray states and saved settings.
 */
#include "commands.hpp"

#include <gtest/gtest.h>

#include "shell_fixture.hpp"

namespace quorvelin {
namespace {

using nlohmann::ordered_json;
using testing::reply;
using testing::ShellTest;

class Commands : public ShellTest {
 protected:
  // args defaults to an empty JSON object, which is the shape used by commands that take no
  // arguments.
  framework::CommandResult invoke(const std::string& name,
                                  ordered_json args = ordered_json::object()) {
    return app_.invoke(name, std::move(args));
  }
};

// served_commands must equal the configured desktop command list and hold fourteen names. A name
// outside the list makes dispatch_command return false and leave the invocation unanswered.
TEST_F(Commands, ServesExactlyTheFourteenCommandsThePageIsGranted) {
  EXPECT_EQ(served_commands(), app_config::desktop_commands());
  EXPECT_EQ(served_commands().size(), 14U);
  // Any other name is left to the framework, which answers "Command … not found".
  framework::Invocation other("desktop_status", ordered_json::object(), "main",
                              [](const framework::CommandResult&) {});
  EXPECT_FALSE(dispatch_command(app_, other, {}));
  EXPECT_FALSE(other.answered());
  // Every served name passes the main window's permission check.
  for (const auto& name : served_commands()) {
    const auto answer = invoke(name);
    // A served command may still fail on empty args or missing state, but never with a permission
    // refusal.
    if (!answer) {
      EXPECT_EQ(answer.error().find("not allowed"), std::string::npos) << name;
    }
  }
}

// The signed-out reply is compared as a dumped string, so key order is part of the expected
// output; ordered_json keeps insertion order. After signing in, rejecting the sign-in, granting
// accessibility and enabling private mode, signedIn is false and signedOutReason carries
// Pairing::notice_text.
TEST_F(Commands, DesktopStateHasEveryKeyInOrder) {
  const auto signed_out = invoke("desktop_state");
  ASSERT_TRUE(signed_out) << signed_out.error();
  EXPECT_EQ(signed_out->dump(),
            R"({"signedIn":false,"serverUrl":"http://server.test","deviceName":"ana's laptop",)"
            R"("capturePaused":false,"privateMode":false,"captureSupported":true,)"
            R"("permissions":{"accessibility":"not_requested"},"signedOutReason":null})");

  sign_in();
  // reject_sign_in with the stored tokens signs the device out with a notice, and desktop_state
  // then reports that notice.
  ASSERT_TRUE(state_->pairing.with([&](Pairing& p) { return p.reject_sign_in(*tokens_); }).value());
  (**state_->permissions.lock()).accessibility = PermissionState::Granted;
  ASSERT_TRUE(state_->pairing.with([](Pairing& p) { return p.set_private_mode(true); }).value());
  const auto with_notice = invoke("desktop_state");
  ASSERT_TRUE(with_notice);
  EXPECT_EQ((*with_notice)["signedIn"], false);
  EXPECT_EQ((*with_notice)["privateMode"], true);
  EXPECT_EQ((*with_notice)["permissions"]["accessibility"], "granted");
  EXPECT_EQ((*with_notice)["signedOutReason"], Pairing::notice_text);
}

// Poisons the pairing lock by throwing inside with, and expects the exception to reach the caller.
void poison(PairingLock& lock) {
  EXPECT_THROW(lock.with([](Pairing&) { throw std::runtime_error("a task failed inside"); }),
               std::runtime_error);
}
// Any other Locked value is poisoned directly through its poison member.
template <typename T>
void poison(Locked<T>& lock) {
  lock.poison();
}

// The error text every command returns when a lock it needs is poisoned.
const std::string poisoned = "poisoned lock: another task failed inside";

// Every command whose state was left broken by a failed task fails with the
// poisoned-lock text, and the tray falls back to the signed-out state.
TEST_F(Commands, APoisonedPairingFailsEveryCommandThatReadsIt) {
  sign_in();
  poison(state_->pairing);
  const std::vector<std::pair<std::string, ordered_json>> cases{
      {"desktop_state", ordered_json::object()},
      {"sign_in", {{"serverUrl", "https://other.test"}}},
      {"sign_out", ordered_json::object()},
      {"get_access_token", ordered_json::object()},
      {"refresh_access_token", {{"rejected", "access-1"}}},
      {"reject_access_token", {{"accessToken", "access-1"}}},
      {"save_server_url", {{"serverUrl", "https://other.test"}}},
      {"start_timer", ordered_json::object()},
      {"set_capture_paused", {{"paused", false}}},
      {"set_private_mode", {{"enabled", true}}},
      {"resolve_idle_return",
       {{"action", "discard"}, {"entryId", "1"}, {"awayStart", "a"}, {"awayEnd", "b"}}},
  };
  for (const auto& [name, args] : cases) {
    const auto answer = invoke(name, args);
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), poisoned) << name;
  }
  // Once the pairing lock has failed, no command reached the network or emitted an event.
  EXPECT_TRUE(fake_http_->sent().empty());
  EXPECT_TRUE(event_names().empty());
  // Even with a running timer set, apply_tray cannot read the pairing and records all five tray
  // flags as false.
  set_running(RunningTimer{"9", "2024-05-01T11:00:00.000Z", std::nullopt});
  apply_tray(app_);
  EXPECT_EQ(tray_states(), (std::vector<bool>{false, false, false, false, false}));
}

TEST_F(Commands, OtherPoisonedLocksFailTheirCommands) {
  sign_in();
  // A poisoned permissions lock fails both desktop_state and the permission request, and no
  // settings page is opened.
  poison(state_->permissions);
  EXPECT_EQ(invoke("desktop_state").error(), poisoned);
  EXPECT_EQ(invoke("request_accessibility_permission").error(), poisoned);
  EXPECT_TRUE(opener_->opened.empty());

  // Signed out already, but the page and the tray are not told.
  poison(state_->running_timer);
  // sign_out reaches the poisoned timer lock after the tokens are already gone but before any
  // event goes out, so signed_in is false while event_names stays empty.
  EXPECT_EQ(invoke("sign_out").error(), poisoned);
  EXPECT_FALSE(signed_in());
  EXPECT_TRUE(event_names().empty());
}

// A missing or mistyped argument fails the call with the framework's text
// and the body does not run.
TEST_F(Commands, BadArgumentsFailBeforeTheBodyRuns) {
  sign_in();
  // Each case holds the command, its args and the expected error prefix. Some prefixes stop where
  // the JSON library's own wording begins, so only the framework's part is fixed.
  const std::vector<std::tuple<std::string, ordered_json, std::string>> cases{
      {"sign_in", ordered_json::object(),
       "invalid args `serverUrl` for command `sign_in`: missing required key serverUrl"},
      {"sign_in", {{"serverUrl", 5}}, "invalid args `serverUrl` for command `sign_in`: "},
      {"refresh_access_token", ordered_json::object(),
       "invalid args `rejected` for command `refresh_access_token`: missing"},
      {"reject_access_token",
       {{"accessToken", nullptr}},
       "invalid args `accessToken` for command `reject_access_token`: "},
      {"save_server_url",
       {{"serverUrl", true}},
       "invalid args `serverUrl` for command `save_server_url`: "},
      {"record_span", ordered_json::object(),
       "invalid args `span` for command `record_span`: missing"},
      {"record_span",
       {{"span", {{"app", "A"}, {"title", ""}, {"start", "2024-05-01T10:00:00.000Z"}}}},
       "invalid args `span` for command `record_span`: missing field `end`"},
      {"set_capture_paused",
       {{"paused", "yes"}},
       "invalid args `paused` for command `set_capture_paused`: "},
      {"set_private_mode", ordered_json::object(),
       "invalid args `enabled` for command `set_private_mode`: missing"},
      {"resolve_idle_return",
       {{"action", "keep"}, {"entryId", 42}, {"awayStart", "a"}, {"awayEnd", "b"}},
       "invalid args `entryId` for command `resolve_idle_return`: "},
      {"resolve_idle_return",
       {{"action", "keep"}, {"entryId", "42"}, {"awayStart", "a"}},
       "invalid args `awayEnd` for command `resolve_idle_return`: missing"},
      {"resolve_idle_return",
       {{"action", "split"},
        {"entryId", "42"},
        {"awayStart", "a"},
        {"awayEnd", "b"},
        {"splitAt", 3}},
       "invalid args `splitAt` for command `resolve_idle_return`: "},
  };
  for (const auto& [name, args, prefix] : cases) {
    const auto answer = invoke(name, args);
    ASSERT_FALSE(answer) << name << " " << args.dump();
    EXPECT_TRUE(answer.error().starts_with(prefix)) << answer.error();
  }
  // None of the command bodies ran: nothing was sent, opened, recorded, emitted or saved.
  EXPECT_TRUE(fake_http_->sent().empty());
  EXPECT_TRUE(opener_->opened.empty());
  EXPECT_TRUE(recorded_.empty());
  EXPECT_TRUE(event_names().empty());
  EXPECT_FALSE(saved_settings().capturePaused);
}

TEST_F(Commands, CommandsBeforeTheStateIsRegisteredFailWithoutRunning) {
  // A bare FakeApp gets the command handler but no AppState. Commands that read the state report
  // it as not managed, while start_timer and get_access_token fail with app not ready.
  framework::fake::FakeApp bare(run::inner(nullptr), dir_.path() / "bare");
  bare.set_command_handler(command_handler({}));
  EXPECT_EQ(bare.invoke("desktop_state").error(), "state not managed for type quorvelin::AppState");
  EXPECT_EQ(bare.invoke("set_private_mode", {{"enabled", true}}).error(),
            "state not managed for type quorvelin::AppState");
  EXPECT_EQ(bare.invoke("start_timer").error(), "app not ready");
  EXPECT_EQ(bare.invoke("get_access_token").error(), "app not ready");
}

TEST_F(Commands, CapturedTodayListsTheSpansOfTheCurrentUtcDay) {
  // The clock is set five seconds into 2024-05-02 UTC. Only the span that starts on that day is
  // listed. The span that began the day before and ended after midnight is left out, and so is the
  // one on the next day.
  clock_->now = timer::parse_iso_ms("2024-05-02T00:00:05.000Z").value();
  const auto put = [&](const char* start, const char* end) {
    ASSERT_TRUE(spans_->put(Span{"Editor", "notes", start, end, false}));
  };
  put("2024-05-01T23:59:00.000Z", "2024-05-02T00:00:04.000Z");
  put("2024-05-02T00:00:00.000Z", "2024-05-02T00:00:03.000Z");
  put("2024-05-03T00:00:00.000Z", "2024-05-03T00:00:03.000Z");
  const auto today = invoke("captured_today");
  ASSERT_TRUE(today) << today.error();
  ASSERT_EQ(today->size(), 1U);
  // The id is 2 because this was the second row put.
  EXPECT_EQ((*today)[0].dump(),
            R"({"id":2,"app":"Editor","title":"notes","start":"2024-05-02T00:00:00.000Z",)"
            R"("end":"2024-05-02T00:00:03.000Z","idle":false,"uploaded":false})");
}

// record_span hands the parsed Span to the fixture's recorder and answers with whatever
// record_answer_ holds: true, false or its error text.
TEST_F(Commands, RecordSpanAnswersWhatTheCapturePathDecided) {
  const ordered_json span{{"app", "Editor"},
                          {"title", "a"},
                          {"start", "2024-05-01T10:00:00.000Z"},
                          {"end", "2024-05-01T10:01:00.000Z"}};
  EXPECT_EQ(invoke("record_span", {{"span", span}}).value(), true);
  ASSERT_EQ(recorded_.size(), 1U);
  EXPECT_EQ(recorded_[0],
            (Span{"Editor", "a", "2024-05-01T10:00:00.000Z", "2024-05-01T10:01:00.000Z", false}));
  record_answer_ = false;
  EXPECT_EQ(invoke("record_span", {{"span", span}}).value(), false);
  record_answer_ = std::unexpected(std::string("span end must be after start"));
  EXPECT_EQ(invoke("record_span", {{"span", span}}).error(), "span end must be after start");
}

// While signed out, get_access_token and reject_access_token answer null and refresh fails with
// not signed in. While signed in, refresh posts to the token endpoint only when the refused token
// is the current one. Rejecting the current token signs out and leaves the notice.
TEST_F(Commands, AccessTokenCommands) {
  EXPECT_EQ(invoke("get_access_token").value(), nullptr);
  EXPECT_EQ(invoke("refresh_access_token", {{"rejected", "x"}}).error(), "not signed in");
  EXPECT_EQ(invoke("reject_access_token", {{"accessToken", "x"}}).value(), nullptr);

  sign_in("access-1");
  EXPECT_EQ(invoke("get_access_token").value(), "access-1");
  // Another caller replaced the refused token already: no network call.
  EXPECT_EQ(invoke("refresh_access_token", {{"rejected", "older"}}).value(), "access-1");
  EXPECT_TRUE(fake_http_->sent().empty());

  fake_http_->on(
      "POST /oauth/token",
      {reply(200, R"({"access_token":"access-2","refresh_token":"refresh-2","expires_in":3600})")});
  EXPECT_EQ(invoke("refresh_access_token", {{"rejected", "access-1"}}).value(), "access-2");
  EXPECT_EQ(fake_http_->lines(), (std::vector<std::string>{"POST /oauth/token"}));

  // Not the current token: nothing happens.
  EXPECT_EQ(invoke("reject_access_token", {{"accessToken", "access-1"}}).value(), nullptr);
  EXPECT_TRUE(signed_in());
  EXPECT_EQ(invoke("reject_access_token", {{"accessToken", "access-2"}}).value(), nullptr);
  EXPECT_FALSE(signed_in());
  // auth_changed is emitted exactly once, carrying false, when the current token is rejected.
  EXPECT_EQ(payloads(events::auth_changed), std::vector<ordered_json>{false});
  EXPECT_EQ(invoke("desktop_state").value()["signedOutReason"], Pairing::notice_text);
}

// Moving the clock forward one hour makes the token due, so get_access_token refreshes. An
// invalid_grant answer becomes the error text, signs out, emits auth_changed false, resets the
// tray and sets the notice.
TEST_F(Commands, ARevokedGrantSignsOutAndTellsThePage) {
  sign_in("access-1");
  clock_->now += 3'600'000;  // the token is due
  fake_http_->on("POST /oauth/token", {reply(400, R"({"error":"invalid_grant"})")});
  const auto answer = invoke("get_access_token");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "token refresh failed (invalid_grant)");
  EXPECT_EQ(payloads(events::auth_changed), std::vector<ordered_json>{false});
  EXPECT_EQ(tray_states(), (std::vector<bool>{false, false, false, false, false}));
  EXPECT_EQ(invoke("desktop_state").value()["signedOutReason"], Pairing::notice_text);
}

// With inline blocking off, the token and sign-in commands go to the blocking pool.
// dispatch_command returns true without answering, and the answer arrives only when
// run_blocking_tasks runs exactly one task.
TEST_F(Commands, BlockingCommandsAnswerFromThePool) {
  sign_in("access-1");
  app_.set_inline_blocking(false);
  for (const auto& [name, args] : std::vector<std::pair<std::string, ordered_json>>{
           {"get_access_token", ordered_json::object()},
           {"refresh_access_token", {{"rejected", "old"}}},
           {"sign_in", {{"serverUrl", ""}}}}) {
    std::optional<framework::CommandResult> answer;
    framework::Invocation invocation(name, args, "main",
                                     [&](framework::CommandResult r) { answer = std::move(r); });
    ASSERT_TRUE(dispatch_command(app_, invocation, {}));
    EXPECT_FALSE(answer) << name << " answered on the main thread";
    EXPECT_EQ(app_.run_blocking_tasks(), 1U);
    ASSERT_TRUE(answer) << name;
  }
  // desktop_state answers at once.
  std::optional<framework::CommandResult> answer;
  framework::Invocation invocation("desktop_state", ordered_json::object(), "main",
                                   [&](framework::CommandResult r) { answer = std::move(r); });
  ASSERT_TRUE(dispatch_command(app_, invocation, {}));
  EXPECT_TRUE(answer && *answer);
}

// Sign-out clears the stored tokens and the running timer, emits auth_changed false, shows the
// hidden main window and resets the tooltip. It leaves no notice and touches neither autostart nor
// the network.
TEST_F(Commands, SignOutForgetsTheTokensAndTellsEveryone) {
  sign_in();
  set_running(RunningTimer{"9", "2024-05-01T11:00:00.000Z", std::nullopt});
  auto window = std::dynamic_pointer_cast<framework::fake::FakeWindow>(app_.get_window("main"));
  window->visible = false;
  EXPECT_EQ(invoke("sign_out").value(), nullptr);
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(tokens_->load().value(), std::nullopt);
  EXPECT_EQ(running(), std::nullopt);
  EXPECT_EQ(payloads(events::auth_changed), std::vector<ordered_json>{false});
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(tooltip(), "Quorvelin");
  EXPECT_EQ(invoke("desktop_state").value()["signedOutReason"], nullptr);
  EXPECT_TRUE(autostart_->calls.empty());
  EXPECT_TRUE(fake_http_->sent().empty());  // nothing is revoked on the server
}

TEST_F(Commands, SaveServerUrl) {
  EXPECT_EQ(invoke("save_server_url", {{"serverUrl", "  "}}).error(), "server URL is empty");
  EXPECT_EQ(invoke("save_server_url", {{"serverUrl", "ftp://x.test"}}).error(),
            "server URL is not http(s)");
  EXPECT_EQ(invoke("save_server_url", {{"serverUrl", "http://server.test//"}}).value(), nullptr);
  EXPECT_EQ(saved_settings().serverUrl, "http://server.test");
  EXPECT_TRUE(event_names().empty());
}

// Saving a different server URL while signed in drops the tokens, emits auth_changed false and
// resets every tray flag.
TEST_F(Commands, AnotherServerDropsTheOldServersTokensAndSaysSo) {
  sign_in();
  EXPECT_EQ(invoke("save_server_url", {{"serverUrl", "https://other.test"}}).value(), nullptr);
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(payloads(events::auth_changed), std::vector<ordered_json>{false});
  EXPECT_EQ(tray_states(), (std::vector<bool>{false, false, false, false, false}));
}

// A successful request marks accessibility as Requested, emits settings-changed and opens the
// settings URL. When opening fails, the state stays Denied and the command fails with the URL in
// its text, yet a second settings-changed event is still emitted.
TEST_F(Commands, RequestAccessibilityPermission) {
  EXPECT_EQ(invoke("request_accessibility_permission").value(), nullptr);
  EXPECT_EQ((**state_->permissions.lock()).accessibility, PermissionState::Requested);
  EXPECT_EQ(event_names(), std::vector<std::string>{"settings-changed"});
  EXPECT_EQ(opener_->opened, std::vector<std::string>{std::string(accessibility_settings_url)});

  (**state_->permissions.lock()).accessibility = PermissionState::Denied;
  opener_->fails = true;
  const auto answer = invoke("request_accessibility_permission");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "cannot open " + std::string(accessibility_settings_url));
  EXPECT_EQ((**state_->permissions.lock()).accessibility, PermissionState::Denied);
  EXPECT_EQ(event_names().size(), 2U);
}

}  // namespace
}  // namespace quorvelin
