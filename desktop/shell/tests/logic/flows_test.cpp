/*
 * Exercises the shell's user-facing flows on the ShellTest fixtures: the pause and private-mode
 * switches, which save settings, emit settings-changed and set tray checkmarks; the autostart
 * decision; threshold parsing and path-segment escaping; the periodic idle-return prompt and
 * no-timer nudge; and resolve_idle_return, which turns a chosen answer into timer requests. Tests
 * move time by setting clock_->now and seed data through spans_->put and fake_http_->on. They then
 * read back stored spans, saved settings, emitted payloads and the request lines sent. AppState
 * fields such as nudge_shown and last_idle_prompt persist between tick_idle_and_nudge calls within
 * one test, so the order of calls in each test matters.
 */
#include "flows.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "shell_fixture.hpp"

namespace quorvelin {
namespace {

using nlohmann::ordered_json;
using testing::reply;
using testing::ShellTest;

// One minute in milliseconds, the unit both the clock and span timestamps are kept in.
constexpr std::uint64_t minute = 60'000;

// Formats a Unix millisecond time as the ISO text that spans are stored with, so expected spans
// can be built straight from clock values.
std::string at(std::uint64_t ms) { return timer::unix_ms_to_iso(ms); }

class Switches : public ShellTest {
 protected:
  // Lists every stored span through a range from 2000 to 2100, wide enough for any timestamp these
  // tests produce; value() assumes the listing succeeded.
  std::vector<Span> stored() {
    std::vector<Span> out;
    const auto rows = spans_->list_range("2000-01-01T00:00:00.000Z", "2100-01-01T00:00:00.000Z");
    for (const auto& s : rows.value()) out.push_back(s.span);
    return out;
  }
  // Makes the settings file impossible to replace.
  void block_settings_file() {
    // Puts a directory that has a child where the file was, so any later write of settings.json
    // fails.
    std::filesystem::remove(dir_.path() / "settings.json");
    std::filesystem::create_directories(dir_.path() / "settings.json" / "inside");
  }
};

// Trace: resample opens a span at t0, and pausing one minute later closes it at t0 + minute, which
// is the single span expected.
TEST_F(Switches, PausingStoresTheSpanUpToThePauseThenStopsCapture) {
  const std::uint64_t t0 = clock_->unix_ms();
  engine_->resample();
  clock_->now += minute;
  ASSERT_TRUE(apply_capture_paused(app_, *state_, true));
  EXPECT_EQ(stored(), (std::vector<Span>{{"Editor", "notes.txt", at(t0), at(t0 + minute), false}}));
  EXPECT_TRUE(saved_settings().capturePaused);
  EXPECT_TRUE(engine_->capture_paused());
  EXPECT_TRUE(pause_->is_checked().value());
  // Exactly one settings-changed event, and its payload is null.
  EXPECT_EQ(payloads(events::settings_changed), std::vector<ordered_json>{nullptr});

  // Switching applications while paused produces nothing.
  workspace_->title = "other.txt";
  clock_->now += minute;
  // While paused, neither a resample nor a flush records the title change.
  engine_->resample();
  engine_->flush();
  EXPECT_EQ(stored().size(), 1U);

  // Resuming samples at once: a new span starts at the resume.
  ASSERT_TRUE(apply_capture_paused(app_, *state_, false));
  EXPECT_FALSE(engine_->capture_paused());
  EXPECT_FALSE(pause_->is_checked().value());
  clock_->now += minute;
  engine_->flush();
  ASSERT_EQ(stored().size(), 2U);
  EXPECT_EQ(stored()[1],
            (Span{"Editor", "other.txt", at(t0 + 2 * minute), at(t0 + 3 * minute), false}));
  // Two events in all: the pause and the resume.
  EXPECT_EQ(event_names().size(), 2U);
}

// Repeating the same value is not skipped: each call writes and emits again.
TEST_F(Switches, PauseTwiceWritesAndTellsEachTime) {
  ASSERT_TRUE(app_.invoke("set_capture_paused", {{"paused", true}}));
  ASSERT_TRUE(app_.invoke("set_capture_paused", {{"paused", true}}));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"settings-changed", "settings-changed"}));
}

TEST_F(Switches, TheHotkeyAndTheItemFlipTheSetting) {
  // Starting from false, the hotkey path sets the setting to true and the menu item sets it back
  // to false.
  toggle_pause(app_);
  EXPECT_TRUE(saved_settings().capturePaused);
  EXPECT_TRUE(app_.click_menu_item("pause"));
  EXPECT_FALSE(saved_settings().capturePaused);
  EXPECT_FALSE(pause_->is_checked().value());
}

// Every switch fails with the settings write error and emits nothing; the engine's pause is
// applied before the write, and the in-memory value is kept.
TEST_F(Switches, ASettingsFileThatCannotBeWrittenFailsWithoutTellingAnyone) {
  block_settings_file();
  const auto paused = app_.invoke("set_capture_paused", {{"paused", true}});
  ASSERT_FALSE(paused);
  EXPECT_FALSE(paused.error().empty());
  EXPECT_TRUE(engine_->capture_paused());  // the engine is paused all the same
  EXPECT_FALSE(pause_->is_checked().value());
  // A failed resume does not resume the engine, so capture stays paused until some switch
  // succeeds.
  const auto resumed = app_.invoke("set_capture_paused", {{"paused", false}});
  ASSERT_FALSE(resumed);
  EXPECT_TRUE(engine_->capture_paused());  // stays paused until a switch succeeds

  const auto private_mode = app_.invoke("set_private_mode", {{"enabled", true}});
  ASSERT_FALSE(private_mode);
  // Private mode hits the same settings file, so it fails with the very message the pause got.
  EXPECT_EQ(private_mode.error(), paused.error());  // the settings error, unchanged
  EXPECT_FALSE(private_->is_checked().value());
  EXPECT_TRUE(event_names().empty());
  // The value is held in memory, and the next tray refresh shows it.
  apply_tray(app_);
  EXPECT_TRUE(private_->is_checked().value());
}

// Private mode is saved and announced but does not close the span that resample opened, so nothing
// is stored.
TEST_F(Switches, PrivateModeLeavesTheEngineAlone) {
  engine_->resample();
  ASSERT_TRUE(app_.invoke("set_private_mode", {{"enabled", true}}));
  EXPECT_TRUE(saved_settings().privateMode);
  EXPECT_TRUE(private_->is_checked().value());
  EXPECT_EQ(event_names(), std::vector<std::string>{"settings-changed"});
  EXPECT_TRUE(stored().empty());  // the open span was not closed
}

// Only a signed-in user with autostart on calls enable; autostart on while signed out calls
// nothing; autostart off calls disable whether or not the user is signed in.
TEST_F(Switches, StartAtLoginFollowsTheSettingAndTheSignIn) {
  const struct {
    bool signed_in;
    bool autostart;
    std::vector<std::string> calls;
  } cases[] = {
      {true, true, {"enable"}},
      {false, true, {}},
      {true, false, {"disable"}},
      {false, false, {"disable"}},
  };
  for (const auto& c : cases) {
    autostart_->calls.clear();
    apply_autostart(app_, c.signed_in, c.autostart);
    // The streamed flags show which row failed.
    EXPECT_EQ(autostart_->calls, c.calls) << c.signed_in << c.autostart;
  }
}

// thresholds_from takes a field only when it is an integer JSON number that fits in int64;
// otherwise that field falls back to 10 idle or 20 nudge minutes. Floats (even 15.0), strings,
// null and 1e3 fall back, as does 9223372036854775808, one above the int64 maximum. Negative
// values and zero pass through unchanged, and unknown keys are ignored.
TEST(PromptThresholds, OnlyIntegersThatFitCount) {
  const struct {
    const char* settings;
    PromptThresholds expected;
  } cases[] = {
      {R"({"idleThresholdMinutes":15,"nudgeAfterMinutes":30,"other":true})", {15, 30}},
      {R"({})", {10, 20}},
      {R"({"idleThresholdMinutes":15.5,"nudgeAfterMinutes":"15"})", {10, 20}},
      {R"({"idleThresholdMinutes":15.0,"nudgeAfterMinutes":null})", {10, 20}},
      {R"({"idleThresholdMinutes":-3,"nudgeAfterMinutes":0})", {-3, 0}},
      {R"({"idleThresholdMinutes":9223372036854775807,"nudgeAfterMinutes":9223372036854775808})",
       {9223372036854775807, 20}},
      {R"({"idleThresholdMinutes":-9223372036854775808,"nudgeAfterMinutes":1e3})",
       {std::numeric_limits<std::int64_t>::min(), 20}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thresholds_from(nlohmann::json::parse(c.settings)), c.expected) << c.settings;
  }
}

// Letters, digits and - . _ ~ are kept; every other byte is percent-encoded in uppercase hex,
// including / and %, so a two-byte UTF-8 character becomes two escapes.
TEST(PathSegment, KeepsUnreservedTextAndEscapesTheRest) {
  EXPECT_EQ(path_segment("42"), "42");
  EXPECT_EQ(path_segment("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(path_segment("a/b c"), "a%2Fb%20c");
  EXPECT_EQ(path_segment("../x?y#z%"), "..%2Fx%3Fy%23z%25");
  EXPECT_EQ(path_segment("é"), "%C3%A9");
}

class Prompts : public ShellTest {
 protected:
  // Each Prompts test starts signed in, with the server giving 10 idle minutes and 20 nudge
  // minutes, the same values as the defaults.
  void SetUp() override {
    sign_in();
    serve_settings(
        R"({"settings":{"timezone":"UTC","idleThresholdMinutes":10,"nudgeAfterMinutes":20}})");
  }
  void serve_settings(const std::string& body, std::uint16_t status = 200) {
    // Settings are fetched on each tick that reaches the check, so the reply registered here is
    // the one the next tick reads.
    fake_http_->on("GET /api/settings", {reply(status, body)});
  }
  // An active span from `from` to `to`, in minutes relative to noon.
  void work(std::int64_t from, std::int64_t to, bool idle = false) {
    // Offsets are signed so spans before noon can be written; the sum is taken in int64 before the
    // cast to unsigned.
    const auto ms = [](std::int64_t m) {
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(testing::noon_ms) + m * 60'000);
    };
    ASSERT_TRUE(spans_->put(Span{"Editor", "notes", at(ms(from)), at(ms(to)), idle}));
  }
  void now(std::int64_t minutes) {
    clock_->now =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(testing::noon_ms) + minutes * 60'000);
  }
  void running_timer() {
    // A running timer for entry e42; the prompt needs one, while the nudge is for when none runs.
    set_running(RunningTimer{"e42", "2024-05-01T09:00:00.000Z", std::nullopt});
  }
  std::vector<ordered_json> prompts() { return payloads(events::idle_return_prompt); }
  std::vector<ordered_json> nudges() { return payloads(events::no_timer_nudge); }
};

// Trace: work ends at -10 and the time is now 0, so the absence is 10 minutes, meeting the
// 10-minute threshold; it runs from 11:50 to 12:00, and the window is brought forward.
TEST_F(Prompts, WelcomeBackOncePerAbsence) {
  running_timer();
  work(-60, -10);
  now(0);
  tick_idle_and_nudge(app_);
  ASSERT_EQ(prompts().size(), 1U);
  EXPECT_EQ(
      prompts()[0].dump(),
      R"({"entryId":"e42","awayStart":"2024-05-01T11:50:00.000Z","awayEnd":"2024-05-01T12:00:00.000Z"})");
  EXPECT_EQ(window_calls(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_EQ(event_names(), std::vector<std::string>{"idle-return-prompt"});

  // The absence start is unchanged, so no second prompt is shown.
  now(1);  // the same absence
  tick_idle_and_nudge(app_);
  EXPECT_EQ(prompts().size(), 1U);

  // Work from 2 to 5 and a clock at 16 give an 11-minute absence starting at 12:05, so this new
  // absence prompts again.
  work(2, 5);  // back at work, then away again
  now(16);
  tick_idle_and_nudge(app_);
  ASSERT_EQ(prompts().size(), 2U);
  EXPECT_EQ(prompts()[1]["awayStart"], "2024-05-01T12:05:00.000Z");
  // One settings fetch per tick, including the tick that showed nothing.
  EXPECT_EQ(fake_http_->lines(), std::vector<std::string>(3, "GET /api/settings"));
}

TEST_F(Prompts, AShortAbsenceOrAPauseShowsNothing) {
  running_timer();
  // A 9-minute absence is below the 10-minute threshold.
  work(-60, -9);
  now(0);
  tick_idle_and_nudge(app_);
  EXPECT_TRUE(event_names().empty());

  // While capture is paused, neither a 30-minute absence with a timer nor 25 minutes of work
  // without one produces a prompt or a nudge.
  ASSERT_TRUE(state_->pairing.with([](Pairing& p) { return p.set_capture_paused(true); }).value());
  work(-60, -30);
  tick_idle_and_nudge(app_);
  set_running(std::nullopt);
  work(-25, 0);
  tick_idle_and_nudge(app_);
  EXPECT_TRUE(event_names().empty());
}

TEST_F(Prompts, NudgeOncePerStretchOfWork) {
  // 20 minutes of work with no timer meets the 20-minute threshold; activeMinutes reports the
  // length of the stretch.
  work(-20, 0);
  now(0);
  tick_idle_and_nudge(app_);
  ASSERT_EQ(nudges().size(), 1U);
  EXPECT_EQ(nudges()[0].dump(), R"({"activeMinutes":20})");
  EXPECT_EQ(window_calls(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));

  // Extending the same stretch by a minute does not nudge again, because nudge_shown stays set.
  now(0);
  work(0, 1);
  now(1);
  tick_idle_and_nudge(app_);  // still the same stretch
  EXPECT_EQ(nudges().size(), 1U);

  // Nine minutes with no span ends the stretch. The new stretch from 10 to 30 is 20 minutes long
  // and nudges again.
  now(10);  // a break ends the stretch
  tick_idle_and_nudge(app_);
  work(10, 30);
  now(30);
  tick_idle_and_nudge(app_);
  ASSERT_EQ(nudges().size(), 2U);
  EXPECT_EQ(nudges()[1]["activeMinutes"], 20);
}

// A tick that sees a running timer clears the nudge flag, so once the timer stops the same stretch
// nudges a second time.
TEST_F(Prompts, ARunningTimerResetsTheNudge) {
  work(-20, 0);
  now(0);
  tick_idle_and_nudge(app_);
  running_timer();
  tick_idle_and_nudge(app_);
  set_running(std::nullopt);
  tick_idle_and_nudge(app_);
  EXPECT_EQ(nudges().size(), 2U);
}

TEST_F(Prompts, ServerThresholdsAndTheirFallbacks) {
  work(-20, 0);
  now(0);
  // Zero gives no nudge, and 21 is above the 20 minutes worked.
  serve_settings(R"({"settings":{"nudgeAfterMinutes":0}})");
  tick_idle_and_nudge(app_);
  EXPECT_TRUE(nudges().empty());
  serve_settings(R"({"settings":{"nudgeAfterMinutes":21}})");
  tick_idle_and_nudge(app_);
  EXPECT_TRUE(nudges().empty());

  // Answers that do not read as settings: the defaults (20) serve.
  for (const auto& [status, body] : std::vector<std::pair<std::uint16_t, std::string>>{
           {201, R"({"settings":{"nudgeAfterMinutes":21}})"},
           {200, R"({"settings":{"nudgeAfterMinutes":21},"settings":{}})"},
           {200, "<html>"},
           {500, ""}}) {
    serve_settings(body, status);
    **state_->nudge_shown.lock() = false;
    tick_idle_and_nudge(app_);
  }
  EXPECT_EQ(nudges().size(), 4U);

  running_timer();
  work(-60, -30);
  now(0);
  // A zero idle threshold shows no prompt, even though work ended at -30 and the clock now stands
  // at +40, a 70-minute absence.
  serve_settings(R"({"settings":{"idleThresholdMinutes":0}})");
  clock_->now += 40 * minute;
  tick_idle_and_nudge(app_);
  EXPECT_TRUE(prompts().empty());
}

TEST_F(Prompts, SignedOutTheCheckDoesNothing) {
  // Signed out, the tick sends no request and emits nothing.
  ASSERT_TRUE(state_->pairing.with([&](Pairing& p) { return p.sign_out(*tokens_); }).value());
  work(-20, 0);
  now(0);
  tick_idle_and_nudge(app_);
  EXPECT_TRUE(fake_http_->sent().empty());
  EXPECT_TRUE(event_names().empty());
}

TEST_F(Prompts, PoisonedLocksFallBack) {
  running_timer();
  work(-60, -10);
  now(0);
  // A poisoned last_idle_prompt reads as no earlier prompt and is never written, so the same
  // absence prompts on each tick. A poisoned nudge_shown suppresses the nudge instead.
  state_->last_idle_prompt.poison();
  tick_idle_and_nudge(app_);
  tick_idle_and_nudge(app_);
  EXPECT_EQ(prompts().size(), 2U);  // read as none, never written

  set_running(std::nullopt);
  work(-20, 0);
  state_->nudge_shown.poison();
  tick_idle_and_nudge(app_);
  EXPECT_TRUE(nudges().empty());
}

class IdleReturn : public ShellTest {
 protected:
  void SetUp() override {
    sign_in();
    fake_http_->on("GET /api/timer", {reply(200, R"({"entry":null})")});
  }
  // Sends resolve_idle_return with a fixed away window from 11:50 to 12:00; splitAt is added only
  // when given.
  framework::CommandResult resolve(const std::string& action, const std::string& entry = "42",
                                   std::optional<std::string> split_at = std::nullopt) {
    ordered_json args{{"action", action},
                      {"entryId", entry},
                      {"awayStart", "2024-05-01T11:50:00.000Z"},
                      {"awayEnd", "2024-05-01T12:00:00.000Z"}};
    if (split_at) args["splitAt"] = *split_at;
    return app_.invoke("resolve_idle_return", args);
  }
};

TEST_F(IdleReturn, KeepSendsNothingButSyncs) {
  // keep changes nothing on the server; it only resyncs the timer with GET /api/timer and returns
  // null.
  EXPECT_EQ(resolve("keep").value(), nullptr);
  EXPECT_EQ(fake_http_->lines(), std::vector<std::string>{"GET /api/timer"});
}

TEST_F(IdleReturn, BadAnswersFailBeforeAnyRequest) {
  // Validation happens before any request: the action is matched case-sensitively, and split needs
  // a splitAt, where an explicit null counts as missing.
  EXPECT_EQ(resolve("split").error(), "split needs a chosen point");
  EXPECT_EQ(resolve("Keep").error(), "unknown idle resolution Keep");
  EXPECT_EQ(resolve("").error(), "unknown idle resolution ");
  ordered_json args{{"action", "split"},
                    {"entryId", "42"},
                    {"awayStart", "a"},
                    {"awayEnd", "b"},
                    {"splitAt", nullptr}};
  EXPECT_EQ(app_.invoke("resolve_idle_return", args).error(), "split needs a chosen point");
  EXPECT_TRUE(fake_http_->sent().empty());
}

// discard stops the timer at awayStart, continues the same entry, then resyncs; a 201 from
// continue still counts as success.
TEST_F(IdleReturn, DiscardStopsAtTheAwayStartThenContinues) {
  fake_http_->on("POST /api/timer/stop", {reply(200, "{}")});
  fake_http_->on("POST /api/timer/continue", {reply(201, "{}")});
  EXPECT_EQ(resolve("discard").value(), nullptr);
  const auto sent = fake_http_->sent();
  ASSERT_EQ(fake_http_->lines(),
            (std::vector<std::string>{"POST /api/timer/stop", "POST /api/timer/continue",
                                      "GET /api/timer"}));
  EXPECT_EQ(sent[0].body, R"({"stoppedAt":"2024-05-01T11:50:00.000Z"})");
  EXPECT_EQ(sent[1].body, R"({"entryId":"42"})");
}

TEST_F(IdleReturn, ARefusedStepStopsTheSequence) {
  fake_http_->on("POST /api/timer/stop", {reply(409, R"({"error":"no_running_timer"})")});
  // A refused step fails with the status, a space and the body, and no later step or resync is
  // sent.
  EXPECT_EQ(resolve("discard").error(), R"(409 {"error":"no_running_timer"})");
  EXPECT_EQ(fake_http_->lines(), std::vector<std::string>{"POST /api/timer/stop"});

  fake_http_->forget();
  fake_http_->on("POST /api/timer/stop", {reply(200, "{}")});
  // Stop succeeds but continue answers 404 with an empty body, so the error is "404 " and no
  // resync follows.
  fake_http_->on("POST /api/timer/continue", {reply(404, "")});
  EXPECT_EQ(resolve("discard").error(), "404 ");
  EXPECT_EQ(fake_http_->lines(),
            (std::vector<std::string>{"POST /api/timer/stop", "POST /api/timer/continue"}));
}

TEST_F(IdleReturn, SplitPostsToTheEntryAsOnePathSegment) {
  fake_http_->on("POST /api/entries/42/split", {reply(200, "{}")});
  // The entry id is escaped with path_segment, so its slashes and ? stay inside one segment of the
  // URL.
  fake_http_->on("POST /api/entries/a%2F..%2Fb%3Fx/split", {reply(200, "{}")});
  EXPECT_EQ(resolve("split", "42", "2024-05-01T11:55:00.000Z").value(), nullptr);
  EXPECT_EQ(resolve("split", "a/../b?x", "2024-05-01T11:55:00.000Z").value(), nullptr);
  const auto sent = fake_http_->sent();
  EXPECT_EQ(fake_http_->lines(),
            (std::vector<std::string>{"POST /api/entries/42/split", "GET /api/timer",
                                      "POST /api/entries/a%2F..%2Fb%3Fx/split", "GET /api/timer"}));
  // The split body carries only the chosen point, as "at".
  EXPECT_EQ(sent[0].body, R"({"at":"2024-05-01T11:55:00.000Z"})");
  ASSERT_TRUE(state_->pairing.with([&](Pairing& p) { return p.sign_out(*tokens_); }).value());
  // Once signed out, split fails with "not signed in".
  EXPECT_EQ(resolve("split", "42", "2024-05-01T11:55:00.000Z").error(), "not signed in");
}

}  // namespace
}  // namespace quorvelin
