/*
 * The real Clock behind system_clock(): a single process-wide instance that reads the steady
 * clock, gives the local calendar time to the millisecond and really sleeps.
 */
#include <thread>

#include "platform/clock.hpp"
#include "platform/local_calendar_time.hpp"

namespace vantelo::platform {
namespace {

class SystemClock final : public Clock {
public:
  std::chrono::steady_clock::time_point now_monotonic() override { return std::chrono::steady_clock::now(); }

  LocalDateTime now_local() override {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder keeps the sign of the count, so a time before the epoch gives a negative
    // value, which is lifted back into 0..999 below.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm local = local_calendar_time(seconds);
    // std::tm counts years from 1900 and months from 0, hence the offsets.
    return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min,         local.tm_sec,     static_cast<int>(millis < 0 ? millis + 1000 : millis)};
  }

  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

} // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

} // namespace vantelo::platform
