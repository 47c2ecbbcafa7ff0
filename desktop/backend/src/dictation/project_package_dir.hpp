#pragma once

#include <string_view>

namespace vantelo::dictation {

// The backend package folder as fixed when the program was built.
[[nodiscard]] std::string_view backend_package_dir();

} // namespace vantelo::dictation
