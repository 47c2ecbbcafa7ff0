/*
 * Tests PoisonLock, a mutex around a value. lock() returns a guard that either holds the value,
 * reached as **guard, or carries an error string. A guard that is destroyed by an exception thrown
 * while it was held marks the lock poisoned. From then on every lock() on any thread fails, while
 * exceptions caught inside the section or already in flight when the guard was taken leave the
 * lock usable.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/poison_lock.hpp"

namespace {

using vantelo::core::PoisonLock;

TEST(PoisonLock, GuardGivesTheValueAndReleasesOnScopeEnd) {
  PoisonLock<std::vector<int>> lock({1});
  {
    // Through the guard, -> reaches the vector itself. The lock is released when the guard leaves
    // the inner block.
    auto guard = lock.lock();
    ASSERT_TRUE(guard);
    (*guard)->push_back(2);
  }
  auto again = lock.lock();
  ASSERT_TRUE(again);
  EXPECT_EQ(**again, (std::vector<int>{1, 2}));
}

TEST(PoisonLock, ExceptionLeavingTheSectionPoisonsForGood) {
  PoisonLock<int> lock(0);
  EXPECT_THROW(
      {
        auto guard = lock.lock();
        ASSERT_TRUE(guard);
        **guard = 7;
        throw std::runtime_error("failed inside");
      },
      std::runtime_error);
  // The throw left the section after the write of 7, and that is enough to poison the lock.
  EXPECT_TRUE(lock.is_poisoned());
  // Two attempts show that a failed lock() does not clear the poison.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto guard = lock.lock();
    ASSERT_FALSE(guard);
    EXPECT_EQ(guard.error(), "poisoned lock: another task failed inside");
  }
}

// The exception is caught before the guard is destroyed, so the guard sees a normal exit.
TEST(PoisonLock, ExceptionCaughtInsideTheSectionDoesNotPoison) {
  PoisonLock<int> lock(0);
  {
    auto guard = lock.lock();
    ASSERT_TRUE(guard);
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_TRUE(lock.lock());
}

// The guard is taken while another exception is unwinding and is released without a new one.
// Poisoning therefore counts only exceptions that start after the guard is taken.
TEST(PoisonLock, TakenDuringAnotherUnwindOnlyPoisonsWhenItsOwnSectionFails) {
  PoisonLock<int> lock(0);
  struct TakesLockWhileUnwinding {
    PoisonLock<int>& lock;
    ~TakesLockWhileUnwinding() {
      auto guard = lock.lock();  // an exception is already in flight here
      if (guard) {
        **guard = 1;
      }
    }
  };
  try {
    TakesLockWhileUnwinding taker{lock};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.is_poisoned());
}

// The worker's exception escapes the guard's scope before the catch, so the lock is poisoned. The
// main thread sees it after join.
TEST(PoisonLock, FailureOnAnotherThreadPoisonsForThisOne) {
  PoisonLock<int> lock(0);
  std::thread worker([&] {
    try {
      auto guard = lock.lock();
      throw std::runtime_error("worker failed");
    } catch (const std::runtime_error&) {
    }
  });
  worker.join();
  EXPECT_FALSE(lock.lock());
}

// Each increment is a separate read and write under the guard. Four threads of 10000 reach exactly
// 40000 only if no two holders overlap.
TEST(PoisonLock, ExcludesConcurrentHolders) {
  PoisonLock<long> lock(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        auto guard = lock.lock();
        ASSERT_TRUE(guard.has_value()) << guard.error();
        const long seen = **guard;
        **guard = seen + 1;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  const auto total = lock.lock();
  ASSERT_TRUE(total.has_value()) << total.error();
  EXPECT_EQ(**total, 40000);
}

} // namespace
