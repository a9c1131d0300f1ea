#pragma once
// Time text: instants written as RFC 3339 text. The texts this program writes
// are UTC, end in "Z", carry ".000" for whole seconds and otherwise drop the
// fraction's trailing zeros.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvelin::timer {

// Wide enough for nanoseconds across years 0000 to 9999.
__extension__ typedef __int128 WideNanos;

// An instant read from time text, kept at full precision together with the
// offset it was written in.
struct ParsedInstant {
  std::int64_t seconds = 0;   // seconds since the epoch, UTC
  std::uint32_t nanos = 0;    // 0..999,999,999, added to `seconds`
  std::int32_t offset_s = 0;  // the text's own UTC offset, in seconds
  bool utc = true;            // written with "Z"/"z" (or a zero offset)

  // Nanoseconds since the epoch.
  [[nodiscard]] WideNanos total_nanos() const noexcept {
    return static_cast<WideNanos>(seconds) * 1'000'000'000 + nanos;
  }
};

// Reads time text. Leading and trailing Unicode white space is ignored; any
// RFC 3339 offset is accepted. Nothing for text that is not time text.
std::optional<ParsedInstant> parse(std::string_view text) noexcept;

// Unix milliseconds of the text, 0 for instants before the epoch.
std::optional<std::uint64_t> parse_iso_ms(std::string_view text) noexcept;

// Writes Unix milliseconds as UTC time text. Instants at or after the year
// 10000 give the epoch's text; this never fails.
std::string unix_ms_to_iso(std::uint64_t ms);

// Writes an instant as time text in the given offset, with the fraction at
// nanosecond precision. Nothing when the year falls outside 0000 to 9999.
std::optional<std::string> format(std::int64_t seconds, std::uint32_t nanos, std::int32_t offset_s,
                                  bool utc);

// True when instant `a` is later than instant `b`. Both texts are compared as
// instants when both parse, so "…:00.55Z" is later than "…:00.5Z"; otherwise
// the texts are compared byte by byte.
bool is_later(std::string_view a, std::string_view b) noexcept;

// The text written for any instant that cannot be written.
inline constexpr std::string_view epoch_text = "1970-01-01T00:00:00.000Z";

}  // namespace quorvelin::timer

namespace quorvelin {

// The wall clock, behind an interface so tests can set the time.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01T00:00:00Z; 0 when the clock reads earlier.
  virtual std::uint64_t unix_ms() = 0;
};

class SystemClock final : public Clock {
 public:
  std::uint64_t unix_ms() override;
};

}  // namespace quorvelin
