/*
 * Decides whether to ask the user about time spent away, and turns the user's answer into a plan
 * for one entry. idle_return_prompt finds the non-idle span that ended last and returns an away
 * window from that end to `now`, but only when the gap reaches the threshold in whole minutes.
 * plan_idle_resolution maps a keep, discard or split answer onto the matching resolution.
 */
#include "quorvelin/idle.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "quorvelin/timer.hpp"

namespace quorvelin::idle {
namespace {

constexpr std::uint64_t minute_ms = 60'000;

}  // namespace

std::optional<AwayWindow> idle_return_prompt(std::span<const StoredSpan> spans,
                                             std::string_view now, std::int64_t threshold_minutes) {
  // A non-positive threshold turns prompting off, and so does an empty list.
  if (threshold_minutes <= 0 || spans.empty()) return std::nullopt;

  // The active span that ended last; among equal ends, the later in the list.
  const Span* last_active = nullptr;
  for (const StoredSpan& stored : spans) {
    if (stored.span.idle) continue;
    if (last_active == nullptr || !timer::is_later(last_active->end, stored.span.end)) {
      last_active = &stored.span;
    }
  }
  // A list holding only idle spans gives no prompt.
  if (last_active == nullptr) return std::nullopt;

  const auto end_ms = timer::parse_iso_ms(last_active->end);
  const auto now_ms = timer::parse_iso_ms(now);
  // A timestamp that fails to parse gives no prompt rather than an error.
  if (!end_ms || !now_ms) return std::nullopt;

  // A `now` before the end counts as zero minutes away. The division floors, so 179,999 ms is 2
  // minutes, and a threshold of 3 is not met.
  const std::uint64_t away_minutes = (*now_ms > *end_ms ? *now_ms - *end_ms : 0) / minute_ms;
  if (away_minutes < static_cast<std::uint64_t>(threshold_minutes)) return std::nullopt;
  return AwayWindow{last_active->end, std::string{now}};
}

IdleResolution::Value plan_idle_resolution(std::string_view entry_id, const AwayWindow& away,
                                           IdleChoice::Value choice) {
  return std::visit(
      [&](auto&& answer) -> IdleResolution::Value {
        using Answer = std::decay_t<decltype(answer)>;
        if constexpr (std::is_same_v<Answer, IdleChoice::Keep>) {
          return IdleResolution::Keep{};
        } else if constexpr (std::is_same_v<Answer, IdleChoice::Discard>) {
          // Discard starts at the window's start, which is the last active end.
          return IdleResolution::Discard{std::string{entry_id}, away.start};
        } else {
          // Split takes the time the user chose, moved out of the answer.
          return IdleResolution::Split{std::string{entry_id}, std::move(answer.at)};
        }
      },
      std::move(choice));
}

}  // namespace quorvelin::idle
