#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/clock.hpp"

namespace vantelo::platform::testing {

// A clock that only moves when told to, or by the sleeps asked of it: a sleep
// returns at once and advances the time by its length.
class FakeClock final : public Clock {
public:
  std::chrono::steady_clock::time_point now_monotonic() override {
    const std::lock_guard lock(m_mutex);
    return m_now;
  }
  LocalDateTime now_local() override {
    const std::lock_guard lock(m_mutex);
    return m_local;
  }
  void sleep_for(std::chrono::milliseconds duration) override {
    const std::lock_guard lock(m_mutex);
    m_sleeps.push_back(duration);
    m_now += duration;
  }

  void advance(std::chrono::milliseconds duration) {
    const std::lock_guard lock(m_mutex);
    m_now += duration;
  }
  void set_local(LocalDateTime local) {
    const std::lock_guard lock(m_mutex);
    m_local = local;
  }
  [[nodiscard]] std::vector<std::chrono::milliseconds> sleeps() const {
    const std::lock_guard lock(m_mutex);
    return m_sleeps;
  }

private:
  mutable std::mutex m_mutex;
  std::chrono::steady_clock::time_point m_now{std::chrono::hours(1000)};
  LocalDateTime m_local{2026, 3, 14, 9, 26, 53, 47};
  std::vector<std::chrono::milliseconds> m_sleeps;
};

} // namespace vantelo::platform::testing
