#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

#include "platform/result.hpp"

namespace vantelo::core {

inline constexpr const char* poisoned_lock_message = "poisoned lock: another task failed inside";

// An exclusive lock over a value, not re-entrant (taking it twice on one thread
// deadlocks). A section that is left by an exception while it holds the lock
// poisons it for good: every later take fails with poisoned_lock_message, so
// no one sees a value that was abandoned half-changed.
//
//   auto guard = TRY(state.snapshot.lock());
//   guard->status = RecordingState::idle;
template <class T>
class PoisonLock {
public:
  class Guard {
  public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard() {
      // More exceptions in flight than when the lock was taken: the holder is
      // being unwound.
      if (m_hold.owns_lock() && std::uncaught_exceptions() > m_exceptions_at_entry) {
        m_owner->m_poisoned.store(true, std::memory_order_release);
      }
    }

    [[nodiscard]] T& operator*() const { return m_owner->m_value; }
    [[nodiscard]] T* operator->() const { return &m_owner->m_value; }

  private:
    friend class PoisonLock;
    Guard(PoisonLock& owner, std::unique_lock<std::mutex> hold)
        : m_owner(&owner), m_hold(std::move(hold)), m_exceptions_at_entry(std::uncaught_exceptions()) {}

    PoisonLock* m_owner;
    std::unique_lock<std::mutex> m_hold;
    int m_exceptions_at_entry;
  };

  PoisonLock() = default;
  explicit PoisonLock(T value) : m_value(std::move(value)) {}
  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  // Waits for the lock; fails at once, holding nothing, when it is poisoned.
  [[nodiscard]] Result<Guard> lock() {
    std::unique_lock hold(m_mutex);
    if (m_poisoned.load(std::memory_order_acquire)) {
      return std::unexpected(std::string(poisoned_lock_message));
    }
    return Guard(*this, std::move(hold));
  }

  [[nodiscard]] bool is_poisoned() const { return m_poisoned.load(std::memory_order_acquire); }

private:
  std::mutex m_mutex;
  std::atomic<bool> m_poisoned{false};
  T m_value{};
};

} // namespace vantelo::core
