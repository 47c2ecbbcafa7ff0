#pragma once

#include <expected>
#include <string>

namespace vantelo::platform {

// "<system message> (os error <n>)" for a Win32 error code, the message in the
// system's own words (FormatMessageW), without its trailing line break.
[[nodiscard]] std::string system_error_text(unsigned long code);

// The same for GetLastError() as the failure of an operation.
[[nodiscard]] std::unexpected<std::string> last_error_failure();

} // namespace vantelo::platform
