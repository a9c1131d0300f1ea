/*
 * Tests two idle functions with fixed cases. The first is idle_return_prompt, which takes stored
 * spans, a "now" instant and a threshold, and returns an away window running from the end of the
 * latest non-idle span to now. The cases treat the threshold as minutes: 10:00 to 10:10 with a
 * threshold of 10 gives a window. The second is plan_idle_resolution, which turns the user's
 * answer for one entry into a Keep, Discard or Split action.
 */
#include "quorvelin/idle.hpp"

#include <gtest/gtest.h>

#include "param_name.hpp"

#include <string>
#include <vector>

namespace quorvelin {
namespace {

// Only the start, the end and the idle flag vary between spans, so cases differ only in timing;
// the other fields are held fixed.
StoredSpan span(std::string start, std::string end, bool idle = false) {
  return StoredSpan{0, Span{"Editor", "notes.txt", std::move(start), std::move(end), idle}, false};
}

// Prefixes one fixed date and appends Z, so all instants are UTC on a single day; for example
// "10:00:00.000" gives that date, then T10:00:00.000Z.
std::string day(const char* time) { return std::string{"2024-03-05T"} + time + "Z"; }

// One table row: the label names the generated test through LabelName, and std::nullopt in window
// means no prompt is expected.
struct PromptCase {
  const char* label;
  std::vector<StoredSpan> spans;
  std::string now;
  std::int64_t threshold;
  std::optional<AwayWindow> window;
};

class IdleReturnPrompt : public ::testing::TestWithParam<PromptCase> {};

// The result must equal the expected window exactly, start and end text included, not just whether
// a prompt appears.
TEST_P(IdleReturnPrompt, OffersTheAbsenceSinceTheLastActiveSpan) {
  EXPECT_EQ(idle::idle_return_prompt(GetParam().spans, GetParam().now, GetParam().threshold),
            GetParam().window);
}

// Two active spans end at 10:00, then an idle span runs to 10:30; the idle span's end is ignored,
// so the absence starts at 10:00.
const std::vector<StoredSpan> worked_until_ten = {
    span(day("09:00:00.000"), day("09:30:00.000")), span(day("09:30:00.000"), day("10:00:00.000")),
    span(day("10:00:00.000"), day("10:30:00.000"), true)};

// A zero or negative threshold, no active span, an unreadable now, or an active end later than now
// each give no prompt. An unreadable end among the spans also gives none, instead of falling back
// to an earlier readable end. The last case shows that between ends naming the same instant in
// different offsets, the later span in the list supplies the window start text.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdleReturnPrompt,
    ::testing::Values(
        PromptCase{"exactly the threshold", worked_until_ten, day("10:10:00.000"), 10,
                   AwayWindow{day("10:00:00.000"), day("10:10:00.000")}},
        PromptCase{"a millisecond short", worked_until_ten, day("10:09:59.999"), 10, std::nullopt},
        PromptCase{"idle spans count as absence", worked_until_ten, day("10:45:00.000"), 30,
                   AwayWindow{day("10:00:00.000"), day("10:45:00.000")}},
        PromptCase{"threshold zero", worked_until_ten, day("23:00:00.000"), 0, std::nullopt},
        PromptCase{"threshold negative", worked_until_ten, day("23:00:00.000"), -5, std::nullopt},
        PromptCase{"no spans", {}, day("23:00:00.000"), 10, std::nullopt},
        PromptCase{"only idle spans",
                   {span(day("09:00:00.000"), day("09:30:00.000"), true)},
                   day("23:00:00.000"),
                   10,
                   std::nullopt},
        PromptCase{"now that is not time text", worked_until_ten, "later", 10, std::nullopt},
        PromptCase{"the latest end is taken before it is read",
                   {span(day("09:00:00.000"), day("09:30:00.000")),
                    span(day("09:30:00.000"), "not a time")},
                   day("23:00:00.000"),
                   10,
                   std::nullopt},
        PromptCase{"an end after now is no absence",
                   {span(day("09:00:00.000"), day("11:00:00.000"))},
                   day("10:00:00.000"),
                   1,
                   std::nullopt},
        // 10:00:00.55 is later than 10:00:00.5 although its text sorts first.
        PromptCase{"ends are compared as instants",
                   {span(day("09:00:00.000"), day("10:00:00.55")),
                    span(day("09:00:00.000"), day("10:00:00.5"))},
                   day("10:10:00.550"),
                   10,
                   AwayWindow{day("10:00:00.55"), day("10:10:00.550")}},
        PromptCase{"equal ends: the later in the list",
                   {span(day("09:00:00.000"), "2024-03-05T11:00:00.000+01:00"),
                    span(day("09:30:00.000"), day("10:00:00.000"))},
                   day("10:10:00.000"),
                   10,
                   AwayWindow{day("10:00:00.000"), day("10:10:00.000")}}),
    test::LabelName{});

// Keep carries nothing, while Discard and Split carry the entry id given as the first argument.
TEST(PlanIdleResolution, TurnsTheAnswerIntoServerActions) {
  const AwayWindow away{day("10:00:00.000"), day("10:45:00.000")};
  // Keep ignores both the id and the window.
  EXPECT_EQ(idle::plan_idle_resolution("e1", away, IdleChoice::Keep{}),
            IdleResolution::Value{IdleResolution::Keep{}});
  EXPECT_EQ(idle::plan_idle_resolution("e1", away, IdleChoice::Discard{}),
            IdleResolution::Value(IdleResolution::Discard{"e1", day("10:00:00.000")}));
  // The chosen instant is passed on as given, even outside the window.
  EXPECT_EQ(idle::plan_idle_resolution("e1", away, IdleChoice::Split{day("08:00:00.000")}),
            IdleResolution::Value(IdleResolution::Split{"e1", day("08:00:00.000")}));
  // Discard stops at the window's start whatever its end says.
  EXPECT_EQ(idle::plan_idle_resolution("e2", AwayWindow{day("10:00:00.000"), "garbled"},
                                       IdleChoice::Discard{}),
            IdleResolution::Value(IdleResolution::Discard{"e2", day("10:00:00.000")}));
}

}  // namespace
}  // namespace quorvelin
