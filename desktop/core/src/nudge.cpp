#include "quorvelin/nudge.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "quorvelin/timer.hpp"

namespace quorvelin::nudge {
namespace {

constexpr std::uint64_t minute_ms = 60'000;

std::uint64_t saturating_minus(std::uint64_t a, std::uint64_t b) noexcept {
  return a > b ? a - b : 0;
}

// Spans ordered by start. Starts are compared as instants, so "…:00.55Z"
// follows "…:00.5Z"; a start that is not time text follows every one that
// is (and stops the walk back, as its own start cannot be read). The order
// must be a strict weak one for the sort, which is why the few unreadable
// starts are not mixed in by byte order.
struct StartKey {
  std::optional<timer::WideNanos> instant;
  std::string_view text;

  bool operator<(const StartKey& other) const noexcept {
    if (instant && other.instant) return *instant < *other.instant;
    if (instant || other.instant) return instant.has_value();
    return text < other.text;
  }
};

}  // namespace

std::uint64_t continuous_active_minutes(std::span<const StoredSpan> spans, std::string_view now) {
  const auto now_ms = timer::parse_iso_ms(now);
  if (!now_ms || spans.empty()) return 0;

  struct Entry {
    StartKey key;
    const Span* span;
  };
  std::vector<Entry> order;
  order.reserve(spans.size());
  for (const StoredSpan& stored : spans) {
    const auto parsed = timer::parse(stored.span.start);
    order.push_back(Entry{
        StartKey{parsed ? std::optional{parsed->total_nanos()} : std::nullopt, stored.span.start},
        &stored.span});
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });

  const Span& last = *order.back().span;
  const auto last_start = timer::parse_iso_ms(last.start);
  const auto last_end = timer::parse_iso_ms(last.end);
  if (!last_start || !last_end) return 0;
  if (saturating_minus(*now_ms, *last_end) > gap_limit_ms || last.idle) return 0;

  std::uint64_t total = saturating_minus(*last_end, *last_start);
  std::uint64_t chain_start = *last_start;
  for (auto it = order.rbegin() + 1; it != order.rend(); ++it) {
    const Span& span = *it->span;
    const auto start = timer::parse_iso_ms(span.start);
    const auto end = timer::parse_iso_ms(span.end);
    if (!start || !end) break;
    if (saturating_minus(chain_start, *end) > gap_limit_ms || span.idle) break;
    total += saturating_minus(*end, *start);
    chain_start = *start;
  }
  return total / minute_ms;
}

}  // namespace quorvelin::nudge
