/*
 * Tests the accessibility permission poll. tick_permissions reads the workspace's trust flag into
 * AppState::permissions and emits settings-changed only when the value changes. Losing the grant
 * closes the open span and stops sampling, and permissions_ready reports whether capture may run.
 * Further cases cover a poisoned permissions lock and an app with no state.
 */
#include "permissions_poll.hpp"

#include <gtest/gtest.h>

#include "start_fixture.hpp"

namespace quorvelin {
namespace {

using testing::Row;
using testing::ShellFixture;

// A poisoned lock reads as NotRequested.
PermissionState accessibility(AppState& state) {
  auto held = state.permissions.lock();
  return held ? (*held)->accessibility : PermissionState::NotRequested;
}

std::size_t settings_changed(framework::fake::FakeApp& app) {
  std::size_t count = 0;
  for (const auto& event : app.emitted()) count += event.name == "settings-changed" ? 1U : 0U;
  return count;
}

TEST(PermissionPoll, AWithdrawnPermissionClosesTheOpenSpanAndStopsSampling) {
  ShellFixture f;
  ASSERT_TRUE(f.setup());
  auto& state = *f.state();
  ASSERT_EQ(accessibility(state), PermissionState::Granted);
  ASSERT_TRUE(permissions_ready(*f.app));
  state.capture->resample();

  f.clock->now += 20'000;
  f.workspace->trusted = false;
  tick_permissions(*f.app);
  EXPECT_EQ(accessibility(state), PermissionState::Denied);
  EXPECT_FALSE(permissions_ready(*f.app));
  // Two events: the first poll made during setup, and this change to Denied.
  EXPECT_EQ(settings_changed(*f.app), 2U);
  // The span opened at t0 is closed at the poll, 20 seconds later.
  EXPECT_EQ(testing::read_spans(f.db_path()),
            (std::vector<Row>{{"Editor", "notes.txt", timer::unix_ms_to_iso(testing::t0),
                               timer::unix_ms_to_iso(testing::t0 + 20'000), false}}));
  // After the denial, a resample does not ask the workspace for a sample.
  const int samples = f.workspace->samples;
  state.capture->resample();
  EXPECT_EQ(f.workspace->samples, samples);

  // A poll that changes nothing tells nobody; the grant comes back.
  tick_permissions(*f.app);
  EXPECT_EQ(settings_changed(*f.app), 2U);
  f.workspace->trusted = true;
  tick_permissions(*f.app);
  EXPECT_EQ(accessibility(state), PermissionState::Granted);
  EXPECT_EQ(settings_changed(*f.app), 3U);
}

TEST(PermissionPoll, APoisonedLockSkipsThePollAndNoSampleIsTaken) {
  ShellFixture f;
  ASSERT_TRUE(f.setup());
  auto& state = *f.state();
  // With the lock poisoned, the poll is skipped and readiness reads false, so capture takes no
  // sample.
  state.permissions.poison();
  f.workspace->trusted = false;
  tick_permissions(*f.app);
  EXPECT_FALSE(permissions_ready(*f.app));
  state.capture->resample();
  EXPECT_EQ(f.workspace->samples, 0);
  EXPECT_EQ(settings_changed(*f.app), 1U);  // the first poll in setup only
}

TEST(PermissionPoll, WithoutTheStateThereIsNothingToPollAndNoPermission) {
  framework::fake::FakeApp app;
  // With no state, the poll does nothing and reports no permission.
  tick_permissions(app);
  EXPECT_FALSE(permissions_ready(app));
  EXPECT_TRUE(app.emitted().empty());
}

}  // namespace
}  // namespace quorvelin
