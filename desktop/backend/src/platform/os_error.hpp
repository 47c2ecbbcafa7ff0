#pragma once

#include <string>
#include <system_error>

namespace vantelo::platform {

// The system's description of one of its error codes (errno here, the
// GetLastError codes on Windows) followed by the code:
// "Permission denied (os error 13)".
[[nodiscard]] std::string os_error_text(int code);

// The same for an error of the standard library's file and thread calls. On
// Windows these carry either a system code or the C runtime's errno, each
// described in its own terms.
[[nodiscard]] std::string os_error_text(const std::error_code& error);

} // namespace vantelo::platform
