/*
 * Tests the Coalescer, which folds a run of samples with the same app, title and idle flag into
 * one open stretch and returns a closed Span when the run changes. sample() feeds one observation
 * and returns the Span it closed, if any. boundary() closes the open stretch at a given instant
 * and leaves nothing open. flush() reports the stretch so far without closing it. Each case drives
 * one Coalescer through a short sequence of calls and checks the returned Span and open_sample().
 */
#include "quorvelin/capture.hpp"

#include <gtest/gtest.h>

namespace quorvelin {
namespace {

// Builds a Sample for the given start instant; the defaults describe one fixed window, so calls
// that differ only in start belong to the same stretch.
Sample at(const char* start, const char* app = "Editor", const char* title = "a.txt",
          bool idle = false) {
  return Sample{app, title, start, idle};
}

TEST(Coalescer, RepeatedSamplesExtendOneStretchThatKeepsItsStart) {
  Coalescer c;
  // Samples five seconds apart with equal app, title and idle flag close nothing, so each of these
  // calls returns nullopt.
  EXPECT_EQ(c.sample(at("2024-01-01T10:00:00.000Z")), std::nullopt);
  EXPECT_EQ(c.sample(at("2024-01-01T10:00:05.000Z")), std::nullopt);
  EXPECT_EQ(c.sample(at("2024-01-01T10:00:10.000Z")), std::nullopt);
  ASSERT_TRUE(c.open_sample());
  // The open stretch keeps the first sample's start, 10:00:00, not the latest one's.
  EXPECT_EQ(c.open_sample()->start, "2024-01-01T10:00:00.000Z");
}

struct ChangeCase {
  const char* name;
  Sample next;
};

class CoalescerChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(CoalescerChange, ClosesTheStretchWhereTheNextOneStarts) {
  Coalescer c;
  c.sample(at("2024-01-01T10:00:00.000Z"));
  const auto closed = c.sample(GetParam().next);
  ASSERT_TRUE(closed) << GetParam().name;
  // The closed span runs from the first sample's start to the changing sample's start, so
  // consecutive spans meet at one instant with no gap.
  EXPECT_EQ(*closed,
            (Span{"Editor", "a.txt", "2024-01-01T10:00:00.000Z", GetParam().next.start, false}));
  // The changing sample becomes the new open stretch.
  EXPECT_EQ(c.open_sample(), GetParam().next);
}

// Each value changes one thing against the first sample: the title, the idle flag, the case of the
// app name, or the app at the same instant. The app-case row shows that app names are compared
// with case counting.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoalescerChange,
    ::testing::Values(ChangeCase{"title", at("2024-01-01T10:01:00.000Z", "Editor", "b.txt")},
                      ChangeCase{"idle", at("2024-01-01T10:01:00.000Z", "Editor", "a.txt", true)},
                      ChangeCase{"app case", at("2024-01-01T10:01:00.000Z", "editor", "a.txt")},
                      // Same instant: the span ends where it starts; the store refuses it.
                      ChangeCase{"same instant", at("2024-01-01T10:00:00.000Z", "Other")}));

TEST(Coalescer, BoundaryClosesOnlyAtALaterInstant) {
  Coalescer c;
  // With nothing open, boundary() returns nullopt.
  EXPECT_EQ(c.boundary("2024-01-01T10:00:00.000Z"), std::nullopt);
  c.sample(at("2024-01-01T10:00:00.000Z"));
  // A boundary at the open stretch's own start closes nothing, and the stretch stays open.
  EXPECT_EQ(c.boundary("2024-01-01T10:00:00.000Z"), std::nullopt);
  EXPECT_TRUE(c.open_sample());
  const auto closed = c.boundary("2024-01-01T10:02:00.000Z");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->end, "2024-01-01T10:02:00.000Z");
  EXPECT_FALSE(c.open_sample());
  // After the boundary nothing is open, so the next sample starts a fresh stretch and closes
  // nothing.
  EXPECT_EQ(c.sample(at("2024-01-01T10:03:00.000Z")), std::nullopt);
}

TEST(Coalescer, FlushEmitsGrowingSpansAndKeepsTheStretchOpen) {
  Coalescer c;
  EXPECT_EQ(c.flush("2024-01-01T10:00:30.000Z"), std::nullopt);
  c.sample(at("2024-01-01T10:00:00.000Z"));
  // A flush at 09:59:59, earlier than the 10:00:00 start, returns nullopt, as does a flush with
  // nothing open.
  EXPECT_EQ(c.flush("2024-01-01T09:59:59.000Z"), std::nullopt);
  const auto first = c.flush("2024-01-01T10:00:30.000Z");
  const auto second = c.flush("2024-01-01T10:01:00.000Z");
  ASSERT_TRUE(first && second);
  // Both flushes share the start, while each end follows its flush instant.
  EXPECT_EQ(first->start, second->start);
  EXPECT_EQ(first->end, "2024-01-01T10:00:30.000Z");
  EXPECT_EQ(second->end, "2024-01-01T10:01:00.000Z");
  EXPECT_TRUE(c.open_sample());
}

TEST(Coalescer, ASleepInTheFirstSecondStillClosesTheStretch) {
  // ".55" sorts before ".5" byte by byte, yet it is the later instant: a
  // boundary there must close the stretch, or it would swallow the sleep.
  Coalescer c;
  c.sample(at("2024-01-01T10:00:00.5Z"));
  // The flush succeeding shows that .55 also counts as later than .5 in flush(), not only in
  // boundary().
  const auto flushed = c.flush("2024-01-01T10:00:00.55Z");
  ASSERT_TRUE(flushed);
  EXPECT_EQ(flushed->end, "2024-01-01T10:00:00.55Z");
  const auto closed = c.boundary("2024-01-01T10:00:00.55Z");
  ASSERT_TRUE(closed);
  EXPECT_FALSE(c.open_sample());
}

}  // namespace
}  // namespace quorvelin
