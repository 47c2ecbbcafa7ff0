#pragma once

#include <expected>
#include <string>

#include "platform/os_error.hpp"

namespace vantelo::platform {

// GetLastError() in the system's words, as the failure of an operation.
[[nodiscard]] std::unexpected<std::string> last_error_failure();

// A failed HRESULT in the system's words. One that wraps a Win32 error code
// reads as that code, as the texts of the calls that set the last error do.
[[nodiscard]] std::string hresult_error_text(long result);

} // namespace vantelo::platform
