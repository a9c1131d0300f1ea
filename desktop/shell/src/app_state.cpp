/*
 * Reads the wall clock through a fresh SystemClock, for callers holding no Clock.
 */
#include "app_state.hpp"

namespace quorvelin {

std::uint64_t unix_ms() { return SystemClock{}.unix_ms(); }

}  // namespace quorvelin
