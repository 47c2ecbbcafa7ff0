#include "platform/os_error.hpp"

#include <cstring>

namespace vantelo::platform {

std::string os_error_text(int code) {
  char buffer[256];
  // The GNU strerror_r: thread-safe, and gives either `buffer` or a static text.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

// Both categories hold errno values here.
std::string os_error_text(const std::error_code& error) { return os_error_text(error.value()); }

} // namespace vantelo::platform
