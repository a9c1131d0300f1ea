/*
 * Parses and formats timestamps shaped like YYYY-MM-DD?hh:mm:ss[.fraction](Z|±hh:mm). It converts
 * between that text, a UTC second count with nanoseconds, and Unix milliseconds. parse walks the
 * text with a forward-only Reader and folds the offset into UTC seconds; format reverses this by
 * adding the offset back before splitting the value into calendar fields. parse_iso_ms and
 * unix_ms_to_iso bridge to millisecond integers, and is_later orders two stamps by instant when
 * both parse. The date library's days-since-epoch conversions do all calendar arithmetic.
 */
#include "quorvelin/timer.hpp"

#include <date/date.h>

#include <fmt/format.h>
#include <chrono>

#include "quorvelin/text.hpp"

namespace quorvelin::timer {
namespace {

using namespace std::chrono;

// Millisecond cutoff at which unix_ms_to_iso stops formatting; format itself also rejects years
// past 9999.
constexpr std::uint64_t first_ms_of_year_10000 = 253'402'300'800'000ULL;

// Forward-only cursor over the text: each method either consumes what it matched or, for peek and
// done, consumes nothing, and nothing ever rewinds.
class Reader {
 public:
  explicit Reader(std::string_view s) noexcept : s_(s) {}

  // Reads exactly count decimal digits into out; on failure out holds a partial value and the
  // digits read so far stay consumed, so callers abandon the parse.
  bool digits(int count, int& out) noexcept {
    out = 0;
    for (int i = 0; i < count; ++i) {
      if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return false;
      out = out * 10 + (s_[pos_++] - '0');
    }
    return true;
  }
  bool literal(char c) noexcept {
    if (pos_ >= s_.size() || s_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool any() noexcept {
    if (pos_ >= s_.size()) return false;
    ++pos_;
    return true;
  }
  [[nodiscard]] bool peek(char c) const noexcept { return pos_ < s_.size() && s_[pos_] == c; }
  [[nodiscard]] bool peek_digit() const noexcept {
    return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9';
  }
  [[nodiscard]] bool done() const noexcept { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// Proleptic Gregorian day count with 1970-01-01 as 0; parse checks the date with ok() before
// calling this.
std::int64_t days_since_epoch(int y, int m, int d) noexcept {
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)},
                                 date::day{static_cast<unsigned>(d)}};
  return date::sys_days{ymd}.time_since_epoch().count();
}

bool is_last_day_of_month(std::int64_t seconds) noexcept {
  // Floors toward negative infinity so a negative second count lands on the previous day: -1 gives
  // (-1-86399)/86400 = -1, which is 1969-12-31.
  const date::sys_days day{date::days{seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400}};
  const date::year_month_day ymd{day};
  const date::year_month_day_last last{ymd.year(), date::month_day_last{ymd.month()}};
  return ymd.day() == last.day();
}

// Division rounding toward negative infinity: floor_div(-1, 86400) is -1, where plain / gives 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

std::optional<ParsedInstant> parse(std::string_view input) noexcept {
  // Surrounding whitespace is dropped before the fixed-layout grammar is applied.
  Reader r{text::trim(input)};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!r.digits(4, year) || !r.literal('-') || !r.digits(2, month) || !r.literal('-') ||
      !r.digits(2, day)) {
    return std::nullopt;
  }
  // The separator between date and time is one character that is not examined.
  if (!r.any()) return std::nullopt;
  if (!r.digits(2, hour) || !r.literal(':') || !r.digits(2, minute) || !r.literal(':') ||
      !r.digits(2, second)) {
    return std::nullopt;
  }
  // Fraction digits after the ninth are consumed but dropped, so the value is truncated; fewer
  // digits are scaled up: ".5" keeps 5, then eight multiplications by 10 give 500000000.
  std::uint32_t nanos = 0;
  if (r.literal('.')) {
    if (!r.peek_digit()) return std::nullopt;
    int kept = 0;
    while (r.peek_digit()) {
      int digit = 0;
      r.digits(1, digit);
      if (kept < 9) {
        nanos = nanos * 10 + static_cast<std::uint32_t>(digit);
        ++kept;
      }
    }
    for (; kept < 9; ++kept) nanos *= 10;
  }
  std::int32_t offset_s = 0;
  bool utc = false;
  if (r.literal('Z') || r.literal('z')) {
    utc = true;
  } else {
    // The sign is peeked before literal() consumes it, because afterwards the two cases can't be
    // told apart.
    const bool negative = r.peek('-');
    if (!r.literal('+') && !r.literal('-')) return std::nullopt;
    int oh = 0, om = 0;
    if (!r.digits(2, oh) || !r.literal(':') || !r.digits(2, om)) return std::nullopt;
    if (oh >= 24 || om >= 60) return std::nullopt;
    // Local time minus its offset gives UTC: -05:30 yields -19800, so 10:00-05:30 becomes 15:30
    // UTC. An explicit +00:00 or -00:00 is marked utc as well.
    offset_s = (oh * 3600 + om * 60) * (negative ? -1 : 1);
    utc = offset_s == 0;
  }
  // Range checks run only after the whole grammar matched, so malformed text and impossible values
  // both give nullopt.
  if (!r.done()) return std::nullopt;

  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;

  // Second 60 is counted as 59, and the check below then requires the instant to be 23:59:59 UTC
  // on a month's last day. For example 2017-01-01T08:59:60+09:00 maps to 2016-12-31 23:59:59 UTC
  // and is accepted.
  const bool leap = second == 60;
  std::int64_t seconds = days_since_epoch(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                         (leap ? 59 : second) - offset_s;
  if (leap) {
    // A leap second exists only as 23:59:60 UTC on the last day of a month,
    // and reads as the last nanosecond before the next minute.
    const std::int64_t time_of_day = seconds - floor_div(seconds, 86400) * 86400;
    if (time_of_day != 86399 || !is_last_day_of_month(seconds)) return std::nullopt;
    // Any fraction parsed earlier is overwritten here.
    nanos = 999'999'999;
  }
  return ParsedInstant{seconds, nanos, offset_s, utc};
}

std::optional<std::uint64_t> parse_iso_ms(std::string_view text) noexcept {
  const auto instant = parse(text);
  if (!instant) return std::nullopt;
  // Instants before the epoch clamp to 0; the division truncates sub-millisecond parts.
  const WideNanos ns = instant->total_nanos();
  if (ns < 0) return 0;
  return static_cast<std::uint64_t>(ns / 1'000'000);
}

std::optional<std::string> format(std::int64_t seconds, std::uint32_t nanos, std::int32_t offset_s,
                                  bool utc) {
  // The utc flag wins over the offset: such a stamp prints in UTC with Z even when offset_s is
  // non-zero.
  const std::int64_t local = seconds + (utc ? 0 : offset_s);
  const std::int64_t day_number = floor_div(local, 86400);
  const std::int64_t time_of_day = local - day_number * 86400;
  const date::year_month_day ymd{date::sys_days{date::days{day_number}}};
  const int year = static_cast<int>(ymd.year());
  // Only four-digit years fit the output layout; anything else yields nullopt.
  if (year < 0 || year > 9999) return std::nullopt;

  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), time_of_day / 3600, time_of_day / 60 % 60,
                  time_of_day % 60);
  if (nanos != 0) {
    std::string fraction = fmt::format("{:09}", nanos);
    // Trailing zeros are trimmed: 120000000 nanoseconds prints as .12.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  if (utc || offset_s == 0) {
    // Whole seconds in UTC carry ".000".
    out += nanos == 0 ? ".000Z" : "Z";
  } else {
    // Only hours and minutes of the offset are printed; leftover seconds of offset_s are not
    // shown.
    const std::int32_t magnitude = offset_s < 0 ? -offset_s : offset_s;
    out += fmt::format("{}{:02}:{:02}", offset_s < 0 ? '-' : '+', magnitude / 3600,
                       magnitude / 60 % 60);
  }
  return out;
}

std::string unix_ms_to_iso(std::uint64_t ms) {
  // Counts at or past the cutoff, and any format failure, fall back to epoch_text.
  if (ms >= first_ms_of_year_10000) return std::string{epoch_text};
  const auto seconds = static_cast<std::int64_t>(ms / 1000);
  const auto nanos = static_cast<std::uint32_t>(ms % 1000) * 1'000'000;
  return format(seconds, nanos, 0, true).value_or(std::string{epoch_text});
}

bool is_later(std::string_view a, std::string_view b) noexcept {
  const auto pa = parse(a);
  const auto pb = parse(b);
  // Compared by instant, so 2020-01-01T10:00:00+02:00 is earlier than 2020-01-01T09:00:00Z.
  if (pa && pb) return pa->total_nanos() > pb->total_nanos();
  // If either side fails to parse, byte-wise text order decides.
  return a > b;
}

}  // namespace quorvelin::timer

namespace quorvelin {

std::uint64_t SystemClock::unix_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A system clock set before 1970 reads as 0.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace quorvelin
