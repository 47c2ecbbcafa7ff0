#pragma once

#include <expected>
#include <string>

#include "platform/os_error.hpp"

namespace vantelo::platform {

// GetLastError() in the system's words, as the failure of an operation.
[[nodiscard]] std::unexpected<std::string> last_error_failure();

} // namespace vantelo::platform
