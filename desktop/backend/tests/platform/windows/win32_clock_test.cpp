#include <gtest/gtest.h>

#include <cstdlib>

#include <windows.h>

#include "platform/clock.hpp"

namespace vantelo::platform {
namespace {

// Run with a Unix zone name in TZ ("Asia/Tokyo"), as a session started from
// Unix hands down: the local time must still be the system's.
TEST(Win32Clock, LocalTimeIsTheSystemsWhateverTzSays) {
  const LocalDateTime local = system_clock().now_local();
  SYSTEMTIME expected{};
  GetLocalTime(&expected);
  const auto minutes = [](int day, int hour, int minute) { return (day * 24 + hour) * 60 + minute; };
  const int apart = minutes(local.day, local.hour, local.minute) -
                    minutes(expected.wDay, expected.wHour, expected.wMinute);
  EXPECT_LE(std::abs(apart), 1) << "TZ=" << (std::getenv("TZ") != nullptr ? std::getenv("TZ") : "");
  EXPECT_EQ(local.year, expected.wYear);
  EXPECT_GE(local.millisecond, 0);
  EXPECT_LT(local.millisecond, 1000);
}

} // namespace
} // namespace vantelo::platform
