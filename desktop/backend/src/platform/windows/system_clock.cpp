#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <thread>

#include "platform/clock.hpp"

namespace vantelo::platform {
namespace {

// The C runtime's own form of TZ: a zone name of three letters or more, then
// the offset ("EST5EDT", "JST-9").
bool is_runtime_time_zone(std::string_view zone) {
  std::size_t letters = 0;
  while (letters < zone.size() && std::isalpha(static_cast<unsigned char>(zone[letters])) != 0) {
    ++letters;
  }
  std::size_t at = letters;
  if (at < zone.size() && (zone[at] == '+' || zone[at] == '-')) {
    ++at;
  }
  return letters >= 3 && at < zone.size() && std::isdigit(static_cast<unsigned char>(zone[at])) != 0;
}

// Any other TZ, such as the Unix zone name "Asia/Tokyo" that a session started
// from Unix hands down, the runtime misreads as an offset of zero: it is
// cleared, so the system's own zone is used.
void use_system_time_zone() {
  const char* zone = std::getenv("TZ");
  if (zone != nullptr && !is_runtime_time_zone(zone)) {
    _putenv("TZ=");
  }
  _tzset();
}

class SystemClock final : public Clock {
public:
  SystemClock() { use_system_time_zone(); }

  std::chrono::steady_clock::time_point now_monotonic() override { return std::chrono::steady_clock::now(); }

  LocalDateTime now_local() override {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_s(&local, &seconds);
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
