#pragma once
// The no-timer nudge: how long the user has been working without a break.

#include <cstdint>
#include <span>
#include <string_view>

#include "quorvelin/span.hpp"

namespace quorvelin::nudge {

// Gaps of up to this long join spans into one stretch of work.
inline constexpr std::uint64_t gap_limit_ms = 120'000;

// Whole minutes of the stretch of active spans that reaches up to `now`
// (its last span ended at most two minutes ago). Gaps inside the stretch are
// not counted; only the spans' own lengths add up. 0 when now is not time
// text, when there are no spans, or when the latest span is idle or old.
std::uint64_t continuous_active_minutes(std::span<const StoredSpan> spans, std::string_view now);

}  // namespace quorvelin::nudge
