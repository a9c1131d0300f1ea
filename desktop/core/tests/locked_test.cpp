/*
 * Checks Locked<T>. lock() gives a result that is false on failure and otherwise dereferences
 * twice to the guarded value. Changes made through a guard stay. An exception thrown while a guard
 * is held poisons the lock for every later call. A guard taken in a destructor during unrelated
 * unwinding does not poison it. Concurrent increments are serialised.
 */
#include "quorvelin/locked.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvelin {
namespace {

TEST(Locked, GivesTheValueAndKeepsChanges) {
  Locked<int> counter{1};
  {
    auto guard = counter.lock();
    ASSERT_TRUE(guard);
    **guard += 1;
  }
  EXPECT_EQ(**counter.lock(), 2);
}

TEST(Locked, AFailureInsidePoisonsItForGood) {
  Locked<std::vector<int>> values;
  EXPECT_THROW(
      {
        auto guard = values.lock();
        (*guard)->push_back(1);
        throw std::runtime_error("task failed");
      },
      std::runtime_error);
  // Two attempts in a row show that the poison stays after the first refusal.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto again = values.lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "poisoned lock: another task failed inside");
  }
}

TEST(Locked, AGuardTakenWhileUnwindingDoesNotPoisonOnItsOwn) {
  // A destructor that locks during unrelated unwinding must not poison.
  Locked<int> value{0};
  struct LocksOnDestruction {
    Locked<int>& value;
    ~LocksOnDestruction() {
      auto guard = value.lock();
      if (guard) **guard = 5;
    }
  };
  EXPECT_THROW(
      {
        LocksOnDestruction locker{value};
        throw std::runtime_error("elsewhere");
      },
      std::runtime_error);
  auto guard = value.lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, 5);
}

TEST(Locked, SerialisesThreads) {
  Locked<long> total{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Eight threads of 10,000 increments each reach 80,000 only if no increment is lost to a
      // race.
      for (int i = 0; i < 10'000; ++i) **total.lock() += 1;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(**total.lock(), 80'000);
}

}  // namespace
}  // namespace quorvelin
