/*
 * Checks nudge::continuous_active_minutes, which takes stored spans and a current time and returns
 * the whole minutes of the active stretch that ends the list. Each parametrized case builds its
 * spans with the span and day helpers, and the expected counts follow the rules the cases spell
 * out. Spans are ordered by start instant, a gap over 120 s or an idle span ends the stretch, and
 * the last span must have ended at most 120 s before now. Unreadable times give 0 or stop the
 * walk.
 */
#include "quorvelin/nudge.hpp"

#include <gtest/gtest.h>

#include "param_name.hpp"

#include <string>
#include <vector>

namespace quorvelin {
namespace {

// Builds an active or idle span for one fixed application and file, so only the start, the end and
// the idle flag vary between cases.
StoredSpan span(std::string start, std::string end, bool idle = false) {
  return StoredSpan{0, Span{"Editor", "notes.txt", std::move(start), std::move(end), idle}, false};
}

// Turns a time of day into UTC timestamp text on one fixed day, so the cases differ only in their
// clock times.
std::string day(const char* time) { return std::string{"2024-03-05T"} + time + "Z"; }

// One case: label names the test, and minutes is the expected result for spans at now.
struct NudgeCase {
  const char* label;
  std::vector<StoredSpan> spans;
  std::string now;
  std::uint64_t minutes;
};

class ContinuousActiveMinutes : public ::testing::TestWithParam<NudgeCase> {};

TEST_P(ContinuousActiveMinutes, CountsTheSpansOfTheCurrentStretch) {
  // The same span list and time are given to the function unchanged, so ordering and parsing are
  // left entirely to the code under test.
  EXPECT_EQ(nudge::continuous_active_minutes(GetParam().spans, GetParam().now), GetParam().minutes);
}

// Two active spans with a one-minute gap: 20 minutes plus 19 minutes give the 39 that several
// cases expect, and the gap itself adds nothing.
const std::vector<StoredSpan> two_spans = {span(day("10:00:00.000"), day("10:20:00.000")),
                                           span(day("10:21:00.000"), day("10:40:00.000"))};

// Worked examples: in the 120.001 s case only the span from 10:12:00.001 to 10:20 is left, 7 min
// 59.999 s, which floors to 7. In the offset case 10:30+01:00 is 09:30Z, so that span gives 30
// minutes and joins the next one's 19 for 49.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContinuousActiveMinutes,
    ::testing::Values(
        NudgeCase{"a one-minute gap joins but does not count", two_spans, day("10:41:00.000"), 39},
        NudgeCase{"ended more than two minutes ago", two_spans, day("10:42:00.001"), 0},
        NudgeCase{"ended exactly two minutes ago", two_spans, day("10:42:00.000"), 39},
        NudgeCase{"given out of order", {two_spans[1], two_spans[0]}, day("10:41:00.000"), 39},
        NudgeCase{"a gap of exactly 120 s keeps the chain",
                  {span(day("10:00:00.000"), day("10:10:00.000")),
                   span(day("10:12:00.000"), day("10:20:00.000"))},
                  day("10:20:00.000"),
                  18},
        NudgeCase{"a gap of 120.001 s breaks it",
                  {span(day("10:00:00.000"), day("10:10:00.000")),
                   span(day("10:12:00.001"), day("10:20:00.000"))},
                  day("10:20:00.000"),
                  7},
        NudgeCase{"an idle span breaks the chain",
                  {span(day("10:00:00.000"), day("10:10:00.000")),
                   span(day("10:10:00.000"), day("10:11:00.000"), true),
                   span(day("10:11:00.000"), day("10:20:00.000"))},
                  day("10:20:00.000"),
                  9},
        NudgeCase{"an idle last span gives nothing",
                  {span(day("10:00:00.000"), day("10:10:00.000")),
                   span(day("10:10:00.000"), day("10:20:00.000"), true)},
                  day("10:20:00.000"),
                  0},
        NudgeCase{"a span ending after now counts whole",
                  {span(day("10:00:00.000"), day("10:30:00.000"))},
                  day("10:20:00.000"),
                  30},
        NudgeCase{"overlapping spans both count",
                  {span(day("10:00:00.000"), day("10:10:00.000")),
                   span(day("10:05:00.000"), day("10:15:00.000"))},
                  day("10:15:00.000"),
                  20},
        NudgeCase{"fractions of a minute are dropped",
                  {span(day("10:00:00.000"), day("10:19:59.999"))},
                  day("10:20:00.000"),
                  19},
        NudgeCase{"now that is not time text", two_spans, "soon", 0},
        NudgeCase{"no spans", {}, day("10:41:00.000"), 0},
        NudgeCase{"an unreadable earlier span stops the walk",
                  {span(day("10:00:00.000"), "later"), two_spans[1]},
                  day("10:41:00.000"),
                  19},
        // 10:00:00.55 is later than 10:00:00.5 although its text sorts
        // first: the active span starting at .55 is the last one.
        NudgeCase{"starts are ordered as instants",
                  {span(day("10:00:00.55"), day("10:20:00.000")),
                   span(day("10:00:00.5"), day("10:00:30.000"), true)},
                  day("10:20:00.000"),
                  19},
        NudgeCase{"starts in other offsets are ordered as instants",
                  {span("2024-03-05T10:30:00.000+01:00", day("10:00:00.000")),
                   span(day("10:01:00.000"), day("10:20:00.000"))},
                  day("10:20:00.000"),
                  49}),
    test::LabelName{});

}  // namespace
}  // namespace quorvelin
