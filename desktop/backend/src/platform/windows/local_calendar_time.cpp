#include "platform/local_calendar_time.hpp"

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string_view>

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

} // namespace

std::tm local_calendar_time(std::time_t seconds) {
  static std::once_flag zone_chosen;
  std::call_once(zone_chosen, use_system_time_zone);
  std::tm local{};
  localtime_s(&local, &seconds);
  return local;
}

} // namespace vantelo::platform
