#pragma once

#include <ctime>

namespace vantelo::platform {

// A moment broken down in the system's own time zone.
[[nodiscard]] std::tm local_calendar_time(std::time_t seconds);

} // namespace vantelo::platform
