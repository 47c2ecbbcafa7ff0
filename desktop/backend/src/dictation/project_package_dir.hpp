#pragma once

#include <string_view>

namespace vantelo::dictation {

// The backend package folder as fixed when the program was built. Each
// program defines it in a source the build generates for it
// (vantelo_package_dir), so the folder is a value of the program, not of a
// library.
[[nodiscard]] std::string_view backend_package_dir();

} // namespace vantelo::dictation
