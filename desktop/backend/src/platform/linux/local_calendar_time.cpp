/*
 * Breaks epoch seconds into local calendar fields through reentrant localtime_r.
 */
#include "platform/local_calendar_time.hpp"

namespace vantelo::platform {

std::tm local_calendar_time(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

} // namespace vantelo::platform
