/*
 * Checks that unix_ms reads the system wall clock in milliseconds since the Unix epoch. It does
 * this by bracketing the result between two system_clock readings taken just before and just after
 * the call.
 */
#include "app_state.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvelin {
namespace {

TEST(UnixMs, ReadsTheWallClockInMilliseconds) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::uint64_t now = unix_ms();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LE(now, static_cast<std::uint64_t>(after));
}

}  // namespace
}  // namespace quorvelin
