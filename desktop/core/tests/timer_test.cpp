/*
 * Tests the timestamp helpers in timer, span and store with parameter tables, where each case
 * pairs an input with the exact text or number expected. unix_ms_to_iso and parse_iso_ms pin the
 * output format and the accepted grammar. span::parse_ms is checked against the timer's clamping
 * at the epoch. The store cases check day subtraction and UTC day ranges built on the same text
 * rules.
 */
#include "quorvelin/timer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "quorvelin/span.hpp"
#include "quorvelin/store.hpp"

namespace quorvelin {
namespace {

struct FormatCase {
  std::uint64_t ms;
  const char* text;
};

class UnixMsToIso : public ::testing::TestWithParam<FormatCase> {};

TEST_P(UnixMsToIso, WritesUtcTextWithTheFractionRule) {
  EXPECT_EQ(timer::unix_ms_to_iso(GetParam().ms), GetParam().text);
}

// A zero fraction is written as three digits and any other fraction loses its trailing zeros, so
// 1500 gives .5 and 1005 gives .005. 253'402'300'800'000 is one millisecond after the last instant
// of 9999; it and UINT64_MAX both come back as the epoch text.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnixMsToIso,
    ::testing::Values(FormatCase{0, "1970-01-01T00:00:00.000Z"},
                      FormatCase{1'500, "1970-01-01T00:00:01.5Z"},
                      FormatCase{1'120, "1970-01-01T00:00:01.12Z"},
                      FormatCase{1'005, "1970-01-01T00:00:01.005Z"},
                      FormatCase{1'000, "1970-01-01T00:00:01.000Z"},
                      FormatCase{1'709'208'000'000, "2024-02-29T12:00:00.000Z"},
                      FormatCase{253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
                      FormatCase{253'402'300'800'000, "1970-01-01T00:00:00.000Z"},
                      FormatCase{UINT64_MAX, "1970-01-01T00:00:00.000Z"}));

struct ParseCase {
  const char* text;
  std::optional<std::uint64_t> ms;
};

class ParseIsoMs : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseIsoMs, AcceptsTheGrammarAndRefusesTheRest) {
  EXPECT_EQ(timer::parse_iso_ms(GetParam().text), GetParam().ms) << GetParam().text;
}

// Accepted forms include lowercase t and z, a space for T, surrounding ASCII and Unicode
// whitespace, and numeric offsets. Fraction digits past the third are cut, so .1234567891234 gives
// 123. A seconds value of 60 is taken only at 23:59:60 UTC on 2016-12-31, also when written with
// +01:00, and maps to 1'483'228'799'999. Instants before the epoch clamp to 0. The refused cases
// are a missing offset, trailing text, an empty fraction, impossible dates, hour 24, minute 60, an
// offset of 24 hours, 60 minutes or without a colon, a bare date, empty text, and a short year or
// hour.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseIsoMs,
    ::testing::Values(
        ParseCase{"1970-01-01T00:00:01Z", 1'000}, ParseCase{"1970-01-01t00:00:01z", 1'000},
        ParseCase{"1970-01-01 00:00:01Z", 1'000}, ParseCase{"  1970-01-01T00:00:01Z \n", 1'000},
        ParseCase{"\u3000"
                  "1970-01-01T00:00:01Z\u00a0",
                  1'000},
        ParseCase{"1970-01-01T01:00:01+01:00", 1'000},
        ParseCase{"1969-12-31T19:00:01-05:00", 1'000}, ParseCase{"1970-01-01T00:00:01.5Z", 1'500},
        ParseCase{"1970-01-01T00:00:01.1234567891234Z", 1'123},
        ParseCase{"2024-02-29T00:00:00Z", 1'709'164'800'000},
        ParseCase{"2016-12-31T23:59:60Z", 1'483'228'799'999},
        ParseCase{"2017-01-01T00:59:60+01:00", 1'483'228'799'999},
        ParseCase{"1969-12-31T23:59:59.999Z", 0}, ParseCase{"0000-01-01T00:00:00Z", 0},
        ParseCase{"1970-01-01T00:00:01", std::nullopt},
        ParseCase{"1970-01-01T00:00:01Zx", std::nullopt},
        ParseCase{"1970-01-01T00:00:01.Z", std::nullopt},
        ParseCase{"1970-02-30T00:00:00Z", std::nullopt},
        ParseCase{"2023-02-29T00:00:00Z", std::nullopt},
        ParseCase{"1970-01-01T24:00:00Z", std::nullopt},
        ParseCase{"1970-01-01T00:60:00Z", std::nullopt},
        ParseCase{"1970-01-01T00:00:00+24:00", std::nullopt},
        ParseCase{"1970-01-01T00:00:00+01:60", std::nullopt},
        ParseCase{"1970-01-01T00:00:00+0100", std::nullopt},
        ParseCase{"2016-12-30T23:59:60Z", std::nullopt},
        ParseCase{"2016-12-31T23:58:60Z", std::nullopt}, ParseCase{"1970-01-01", std::nullopt},
        ParseCase{"", std::nullopt}, ParseCase{"70-01-01T00:00:00Z", std::nullopt},
        ParseCase{"1970-01-01T0:00:00Z", std::nullopt}));

// span::parse_ms gives signed milliseconds truncated toward zero: -0.001 s gives -1 and -1.5 s
// gives -1500. For the same pre-epoch text the timer gives 0.
TEST(SpanParseMs, TruncatesTowardZeroWhereTheTimerClampsAtTheEpoch) {
  EXPECT_EQ(span::parse_ms("1969-12-31T23:59:59.999Z"), -1);
  EXPECT_EQ(timer::parse_iso_ms("1969-12-31T23:59:59.999Z"), 0u);
  // This instant is half a millisecond before the epoch, which truncates to 0 rather than -1.
  EXPECT_EQ(span::parse_ms("1969-12-31T23:59:59.9995Z"), 0);
  EXPECT_EQ(span::parse_ms("1969-12-31T23:59:58.5Z"), -1'500);
  EXPECT_EQ(span::parse_ms("0000-01-01T00:00:00Z"), -62'167'219'200'000);
  EXPECT_EQ(span::parse_ms("not a time"), std::nullopt);
}

// Nine fraction digits reach the nanosecond, so the later digits are cut, not rounded up, and
// .1234567899999 equals .123456789.
TEST(TimeText, DigitsPastTheNinthDoNotChangeTheInstant) {
  const auto nine = timer::parse("2024-01-01T00:00:00.123456789Z");
  const auto more = timer::parse("2024-01-01T00:00:00.1234567899999Z");
  ASSERT_TRUE(nine && more);
  EXPECT_EQ(nine->total_nanos(), more->total_nanos());
}

TEST(TimeText, IsLaterComparesInstantsWhenBothParse) {
  // Byte order would put .55 before .5; the instants say otherwise.
  EXPECT_TRUE(timer::is_later("2024-01-01T10:00:00.55Z", "2024-01-01T10:00:00.5Z"));
  EXPECT_FALSE(timer::is_later("2024-01-01T10:00:00.5Z", "2024-01-01T10:00:00.55Z"));
  // Equal instants written differently are not later, so the comparison is strict.
  EXPECT_FALSE(timer::is_later("2024-01-01T10:00:00.500Z", "2024-01-01T10:00:00.5Z"));
  // 11:00 at +00:30 is 10:30Z, half an hour after 10:00Z.
  EXPECT_TRUE(timer::is_later("2024-01-01T11:00:00+00:30", "2024-01-01T10:00:00Z"));
  // Unparsable texts fall back to byte order.
  EXPECT_TRUE(timer::is_later("b", "a"));
  // One unparsable side is enough to fall back to byte order; '2' sorts before 'z', so the valid
  // time is not later.
  EXPECT_FALSE(timer::is_later("2024-01-01T10:00:00Z", "zzz"));
}

struct CutoffCase {
  const char* now;
  std::int64_t days;
  std::optional<std::string> cutoff;
};

class CutoffIso : public ::testing::TestWithParam<CutoffCase> {};

// The result keeps the input's offset. With Z a zero fraction is written as .000. With a numeric
// offset a zero fraction is left out, and other fractions lose trailing zeros (.120 becomes .12).
TEST_P(CutoffIso, SubtractsDaysInTheInputsOwnOffset) {
  EXPECT_EQ(store::cutoff_iso(GetParam().now, GetParam().days), GetParam().cutoff);
}

// 180 days back from 2024-06-29 lands on 2024-01-01 because the span holds a 29-day February:
// 31+29+31+30+31 = 152 days to June 1, plus 28. Stepping back past 0000-01-01 gives nullopt, as
// unparsable text does.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutoffIso,
    ::testing::Values(CutoffCase{"2024-06-29T00:00:00Z", 180, "2024-01-01T00:00:00.000Z"},
                      CutoffCase{"2024-06-29T00:00:00.001Z", 180, "2024-01-01T00:00:00.001Z"},
                      CutoffCase{"2024-06-29T10:30:00.120+02:00", 180,
                                 "2024-01-01T10:30:00.12+02:00"},
                      CutoffCase{"2024-06-29T10:30:00-05:30", 1, "2024-06-28T10:30:00-05:30"},
                      CutoffCase{"0000-01-02T00:00:00Z", 1, "0000-01-01T00:00:00.000Z"},
                      CutoffCase{"0000-01-01T00:00:00Z", 1, std::nullopt},
                      CutoffCase{"yesterday", 180, std::nullopt}));

struct DayBoundsCase {
  const char* text;
  const char* start;
  const char* end;
};

class UtcDayBounds : public ::testing::TestWithParam<DayBoundsCase> {};

// start is the text's first ten bytes followed by T00:00:00.000Z, and end is midnight of the next
// day when those bytes form a valid date.
TEST_P(UtcDayBounds, GivesTheDayAndTheNext) {
  const auto [start, end] = store::utc_day_bounds(GetParam().text);
  EXPECT_EQ(start, GetParam().start);
  EXPECT_EQ(end, GetParam().end);
}

// An invalid date such as 2024-02-30, or empty text, ends at 23:59:59.999 of the same day.
// 9999-12-31 has no next day, so its end carries nine fraction digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, UtcDayBounds,
    ::testing::Values(
        DayBoundsCase{"2024-02-28T10:11:12.5Z", "2024-02-28T00:00:00.000Z",
                      "2024-02-29T00:00:00.000Z"},
        DayBoundsCase{"2024-12-31", "2024-12-31T00:00:00.000Z", "2025-01-01T00:00:00.000Z"},
        DayBoundsCase{"2024-02-30", "2024-02-30T00:00:00.000Z", "2024-02-30T23:59:59.999Z"},
        DayBoundsCase{"", "T00:00:00.000Z", "T23:59:59.999Z"},
        DayBoundsCase{"9999-12-31", "9999-12-31T00:00:00.000Z", "9999-12-31T23:59:59.999999999Z"},
        // The tenth byte splits a character: the whole text is the day.
        DayBoundsCase{"2024-02-2\xc3\xa9x", "2024-02-2\xc3\xa9xT00:00:00.000Z",
                      "2024-02-2\xc3\xa9xT23:59:59.999Z"}));

}  // namespace
}  // namespace quorvelin
