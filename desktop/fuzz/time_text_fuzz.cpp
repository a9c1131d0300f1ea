// Time text from outside: the server's replies and the stored spans.
//
// The readers must agree with each other, and whatever parses must come
// back the same through the writer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.hpp"
#include "quorvelin/span.hpp"
#include "quorvelin/timer.hpp"

namespace {

using quorvelin::timer::WideNanos;

constexpr WideNanos nanos_per_ms = 1'000'000;
// The first instant the writer no longer writes: year 10000.
constexpr std::uint64_t end_of_writable_ms = 253'402'300'800'000;

void check_one(std::string_view text) {
  namespace timer = quorvelin::timer;
  const std::optional<timer::ParsedInstant> parsed = timer::parse(text);
  const std::optional<std::uint64_t> ms = timer::parse_iso_ms(text);
  const std::optional<std::int64_t> signed_ms = quorvelin::span::parse_ms(text);

  QV_FUZZ_CHECK(ms.has_value() == parsed.has_value(), "parse_iso_ms agrees with parse");
  QV_FUZZ_CHECK(signed_ms.has_value() == parsed.has_value(), "span::parse_ms agrees with parse");
  if (!parsed) return;

  QV_FUZZ_CHECK(parsed->nanos < 1'000'000'000u, "nanoseconds stay below one second");
  QV_FUZZ_CHECK(parsed->offset_s > -86'400 && parsed->offset_s < 86'400,
                "the offset is less than a day");
  const WideNanos total = parsed->total_nanos();
  // Truncated toward zero for the span reader, clamped at the epoch for the
  // timer.
  QV_FUZZ_CHECK(static_cast<WideNanos>(*signed_ms) == total / nanos_per_ms,
                "span::parse_ms truncates toward zero");
  QV_FUZZ_CHECK(static_cast<WideNanos>(*ms) == (total < 0 ? 0 : total / nanos_per_ms),
                "parse_iso_ms clamps at the epoch");

  // Written back in its own offset at full precision, it reads the same.
  const std::optional<std::string> written =
      timer::format(parsed->seconds, parsed->nanos, parsed->offset_s, parsed->utc);
  QV_FUZZ_CHECK(written.has_value(), "a parsed instant can be written in its own offset");
  const std::optional<timer::ParsedInstant> again = timer::parse(*written);
  QV_FUZZ_CHECK(again.has_value(), "written text parses");
  QV_FUZZ_CHECK(again->seconds == parsed->seconds && again->nanos == parsed->nanos,
                "written text is the same instant");
  QV_FUZZ_CHECK(again->offset_s == parsed->offset_s && again->utc == parsed->utc,
                "written text keeps the offset");

  // The millisecond writer round-trips through the millisecond reader.
  if (*ms < end_of_writable_ms) {
    QV_FUZZ_CHECK(timer::parse_iso_ms(timer::unix_ms_to_iso(*ms)) == ms,
                  "unix_ms_to_iso reads back as the same milliseconds");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = quorvelin::fuzz::as_text(data, size);
  check_one(input);

  // Two texts: "later" is a strict order where both parse, and byte order
  // otherwise; either way never both ways round.
  const auto [a, b] = quorvelin::fuzz::split_line(input);
  check_one(a);
  check_one(b);
  QV_FUZZ_CHECK(!(quorvelin::timer::is_later(a, b) && quorvelin::timer::is_later(b, a)),
                "is_later is asymmetric");
  QV_FUZZ_CHECK(!quorvelin::timer::is_later(a, a), "no text is later than itself");
  return 0;
}
