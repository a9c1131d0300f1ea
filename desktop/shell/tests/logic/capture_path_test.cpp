/*
 * Tests accept_and_store_span, which filters a span using the settings current at call time and
 * then stores it. It also tests store_captured_span, the engine-facing wrapper that drops failures
 * silently. Each case builds a ShellFixture and may write settings before setup. It then compares
 * the returned expected value with the rows read back from the database file. The parameterised
 * table covers a kept span, a paused capture, private mode blanking the title, a user deny list
 * and an end that is not after its start. The other tests cover re-storing by start, settings
 * changes, a poisoned pairing lock and calls made before registration.
 */
#include "capture_path.hpp"

#include <gtest/gtest.h>

#include "param_name.hpp"
#include "start_fixture.hpp"

namespace quorvelin {
namespace {

using testing::Row;
using testing::ShellFixture;

// Builds a span with its last flag false, which matches the last field of every expected Row in
// this file.
Span span(std::string app, std::string title, std::string start, std::string end) {
  return Span{std::move(app), std::move(title), std::move(start), std::move(end), false};
}

// The two times are five minutes apart, so end is after start. Passing start as both ends triggers
// the end-not-after-start rejection.
constexpr auto start = "2024-01-01T10:00:00.000Z";
constexpr auto end = "2024-01-01T10:05:00.000Z";

// One row of the table. label names the instance through LabelName, settings is written before
// setup, result is the expected return (true stored, false dropped, or error text) and stored
// lists the expected database rows.
struct PathCase {
  const char* label;
  nlohmann::ordered_json settings;
  Span span;
  std::expected<bool, std::string> result;
  std::vector<Row> stored;
};

class CapturePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(CapturePath, FiltersWithTheCurrentSettingsAndStores) {
  const PathCase& c = GetParam();
  ShellFixture f;
  f.write_settings(c.settings);
  ASSERT_TRUE(f.setup());
  EXPECT_EQ(accept_and_store_span(*f.state(), c.span), c.result);
  EXPECT_EQ(testing::read_spans(f.db_path()), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CapturePath,
    ::testing::Values(PathCase{"kept",
                               {},
                               span("Editor", "notes.txt", start, end),
                               true,
                               {{"Editor", "notes.txt", start, end, false}}},
                      PathCase{"paused",
                               {{"capturePaused", true}},
                               span("Editor", "notes.txt", start, end),
                               false,
                               {}},
                      PathCase{"private",
                               {{"privateMode", true}},
                               span("Editor", "notes.txt", start, end),
                               true,
                               {{"Editor", "", start, end, false}}},
                      PathCase{"denied_by_the_user",
                               {{"extraDeniedApps", {"Secret Diary"}}},
                               span("Secret Diary", "today", start, end),
                               false,
                               {}},
                      PathCase{"end_not_after_start",
                               {},
                               span("Editor", "notes.txt", start, start),
                               std::unexpected(std::string("span end must be after start")),
                               {}}),
    test::LabelName());

// Storing again with the same start overwrites the row's title and end. Because the first version
// was marked uploaded, seeing it in pending_upload again proves the update reset that mark.
TEST(CapturePathRows, TheSameStartUpdatesTheRowAndMakesItPendingAgain) {
  ShellFixture f;
  ASSERT_TRUE(f.setup());
  auto& state = *f.state();
  ASSERT_EQ(accept_and_store_span(state, span("Editor", "draft", start, end)), true);
  auto pending = state.span_store->pending_upload(10);
  ASSERT_TRUE(pending && pending->size() == 1);
  // Marks the first version uploaded, so the later pending check shows the second store made it
  // pending again.
  ASSERT_TRUE(state.span_store->mark_uploaded(*pending));

  ASSERT_EQ(
      accept_and_store_span(state, span("Editor", "final", start, "2024-01-01T10:09:00.000Z")),
      true);
  EXPECT_EQ(testing::read_spans(f.db_path()),
            (std::vector<Row>{{"Editor", "final", start, "2024-01-01T10:09:00.000Z", false}}));
  auto again = state.span_store->pending_upload(10);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 1U);
}

// Private mode is switched on through the pairing lock after setup, with nothing in the settings
// file. The very next span still gets an empty title, so the capture path reads the current
// settings for each span.
TEST(CapturePathRows, AChangeOfTheSettingsAppliesToTheVeryNextSpan) {
  ShellFixture f;
  ASSERT_TRUE(f.setup());
  auto& state = *f.state();
  ASSERT_TRUE(state.pairing.with([](Pairing& p) { return p.set_private_mode(true); }));
  ASSERT_EQ(accept_and_store_span(state, span("Editor", "notes.txt", start, end)), true);
  EXPECT_EQ(testing::read_spans(f.db_path()).at(0).title, "");
}

// A lambda that throws inside pairing.with leaves the lock poisoned. The direct path then returns
// the poisoned-lock text, while the engine path stores nothing.
TEST(CapturePathRows, APoisonedPairingLockStoresNothingAndSaysSo) {
  ShellFixture f;
  ASSERT_TRUE(f.setup());
  auto& state = *f.state();
  EXPECT_THROW((void)state.pairing.with([](Pairing&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(accept_and_store_span(state, span("Editor", "notes.txt", start, end)),
            std::unexpected(std::string("poisoned lock: another task failed inside")));
  // The engine's road drops the same failure without a trace.
  store_captured_span(*f.app, span("Editor", "notes.txt", start, end));
  EXPECT_TRUE(testing::read_spans(f.db_path()).empty());
}

// With private mode on, the first span is stored with an empty title. The second span ends before
// it starts, so it is dropped and leaves no row.
TEST(StoreCapturedSpan, StoresThroughTheFilterAndDropsWhatFails) {
  ShellFixture f;
  f.write_settings({{"privateMode", true}});
  ASSERT_TRUE(f.setup());
  store_captured_span(*f.app, span("Editor", "notes.txt", start, end));
  store_captured_span(*f.app, span("Editor", "broken", end, start));
  EXPECT_EQ(testing::read_spans(f.db_path()),
            (std::vector<Row>{{"Editor", "", start, end, false}}));
}

// With no state registered yet, store_captured_span discards the span, and the setup that follows
// does not bring it back.
TEST(StoreCapturedSpan, ASpanBeforeTheStateIsRegisteredIsDiscarded) {
  ShellFixture f;
  // The engine's sink before setup has registered anything.
  store_captured_span(*f.app, span("Editor", "notes.txt", start, end));
  ASSERT_TRUE(f.setup());
  EXPECT_TRUE(testing::read_spans(f.db_path()).empty());
}

}  // namespace
}  // namespace quorvelin
