#pragma once
// A clock that stands still until the test moves it. Background steps of the
// code under test may read it while the test sets it.

#include <atomic>
#include <cstdint>

#include "quorvelin/timer.hpp"

namespace quorvelin::testing {

// 2024-01-01T10:00:00.000Z
inline constexpr std::uint64_t t0 = 1'704'103'200'000;

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::uint64_t start = t0) : now(start) {}

  std::uint64_t unix_ms() override {
    ++reads_;
    return now;
  }
  // How often the time was read.
  [[nodiscard]] int reads() const { return reads_; }

  // The time it reads, in milliseconds since the epoch.
  std::atomic<std::uint64_t> now;

 private:
  std::atomic<int> reads_{0};
};

}  // namespace quorvelin::testing
