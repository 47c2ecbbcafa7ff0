#pragma once

#include <string>

namespace vantelo::platform {

// The system's description of one of its error codes (errno here, the
// GetLastError codes on Windows) followed by the code:
// "Permission denied (os error 13)".
[[nodiscard]] std::string os_error_text(int code);

} // namespace vantelo::platform
