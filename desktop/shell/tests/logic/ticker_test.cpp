#include "ticker.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "start_fixture.hpp"

namespace quorvelin {
namespace {

using testing::Row;
using testing::ShellFixture;
using ticker::Step;

const std::vector<Step> tray_only{Step::ApplyTray};
const std::vector<Step> fifth{Step::Resample, Step::Permissions, Step::ApplyTray};
const std::vector<Step> thirtieth{Step::Upload,      Step::Rollup,      Step::Flush,
                                  Step::Resample,    Step::Permissions, Step::SyncTray,
                                  Step::IdleAndNudge};

TEST(TickerSchedule, EachTickRunsItsStepsInOrder) {
  struct Case {
    std::uint64_t counter;
    const std::vector<Step>& steps;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {1, tray_only},        {4, tray_only},  {5, fifth},
      {6, tray_only},        {10, fifth},     {15, fifth},
      {20, fifth},           {25, fifth},     {29, tray_only},
      {30, thirtieth},       {31, tray_only}, {35, fifth},
      {60, thirtieth},       {90, thirtieth}, {3'000'000'030, thirtieth},
      {max - 15, thirtieth},  // 2^64 - 16 is a multiple of 30
      {max, fifth},           // 2^64 - 1 is a multiple of 15, not of 2
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ticker::steps_for_tick(c.counter), c.steps) << "tick " << c.counter;
  }
}

TEST(TickerSchedule, TheCounterStaysAtItsMaximum) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(ticker::next_counter(0), 1U);
  EXPECT_EQ(ticker::next_counter(max - 1), max);
  EXPECT_EQ(ticker::next_counter(max), max);
}

TEST(TickerLoop, SixtyTicksRunTheirStepsAndCountFromOne) {
  std::vector<std::pair<std::uint64_t, std::string>> log;
  std::uint64_t counter = 0;
  auto record = [&](const char* name) {
    return [&log, &counter, name] { log.emplace_back(counter, name); };
  };
  ticker::Steps steps{record("upload"),     record("rollup"),      record("flush"),
                      record("resample"),   record("permissions"), record("sync_tray"),
                      record("idle_nudge"), record("apply_tray")};
  for (int i = 0; i < 60; ++i) ticker::tick(counter, steps);
  EXPECT_EQ(counter, 60U);

  std::map<std::string, std::vector<std::uint64_t>> ticks_of;
  for (const auto& [tick, name] : log) ticks_of[name].push_back(tick);
  EXPECT_EQ(ticks_of["upload"], (std::vector<std::uint64_t>{30, 60}));
  EXPECT_EQ(ticks_of["rollup"], (std::vector<std::uint64_t>{30, 60}));
  EXPECT_EQ(ticks_of["sync_tray"], (std::vector<std::uint64_t>{30, 60}));
  EXPECT_EQ(ticks_of["resample"],
            (std::vector<std::uint64_t>{5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60}));
  EXPECT_EQ(ticks_of["permissions"], ticks_of["resample"]);
  EXPECT_EQ(ticks_of["apply_tray"].size(), 58U);
  EXPECT_EQ(log.size(), 2U * 7 + 10U * 3 + 48U);
}

TEST(TickerLoop, EmptyStepsAreSkipped) {
  std::uint64_t counter = 29;
  int flushed = 0;
  ticker::Steps steps;
  steps.flush = [&flushed] { ++flushed; };
  ticker::tick(counter, steps);
  EXPECT_EQ(flushed, 1);
}

TEST(TickerSteps, DriveTheEngineTheStoreAndTheHooksOfTheApplication) {
  ShellFixture f;
  ASSERT_TRUE(f.setup());
  f.calls.clear();
  std::vector<std::string> uploads;
  TickerHooks hooks{[&](framework::AppHandle&) { f.calls.push_back("sync_tray"); },
                    [&](framework::AppHandle&) { f.calls.push_back("apply_tray"); },
                    [&](framework::AppHandle&) { f.calls.push_back("idle"); },
                    [&](framework::AppHandle&) { f.calls.push_back("upload"); }};
  auto steps = ticker_steps(*f.app, hooks);
  std::uint64_t counter = 0;
  for (int i = 0; i < 30; ++i) {
    f.clock->now = testing::t0 + (counter + 1) * 1000;
    ticker::tick(counter, steps);
  }
  // The 5th tick opened a span; the 30th wrote it up to then.
  EXPECT_EQ(testing::read_spans(f.db_path()),
            (std::vector<Row>{{"Editor", "notes.txt", timer::unix_ms_to_iso(testing::t0 + 5'000),
                               timer::unix_ms_to_iso(testing::t0 + 30'000), false}}));
  EXPECT_EQ(f.workspace->samples, 6);
  EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "apply_tray"), 29);
  EXPECT_EQ(std::vector<std::string>(f.calls.end() - 3, f.calls.end()),
            (std::vector<std::string>{"upload", "sync_tray", "idle"}));
}

TEST(TickerSteps, WithoutTheStateTheEngineAndStoreStepsDoNothing) {
  framework::fake::FakeApp app;
  auto steps = ticker_steps(app, TickerHooks{});
  std::uint64_t counter = 29;
  ticker::tick(counter, steps);  // a 30th tick: rollup, flush, resample, poll
  EXPECT_FALSE(app.try_state<AppState>());
  EXPECT_TRUE(app.emitted().empty());
}

}  // namespace
}  // namespace quorvelin
