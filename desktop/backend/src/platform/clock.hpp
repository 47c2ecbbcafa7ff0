#pragma once

#include <chrono>

namespace vantelo::platform {

// A moment of the local wall clock, broken down; what the history and the
// capture file names print.
struct LocalDateTime {
  int year = 1970;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Time as the system sees it. Tests substitute a fake so waits, session
// lengths and stamps are exact and nothing sleeps for real.
class Clock {
public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual std::chrono::steady_clock::time_point now_monotonic() = 0;
  [[nodiscard]] virtual LocalDateTime now_local() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The machine's clocks.
[[nodiscard]] Clock& system_clock();

} // namespace vantelo::platform
