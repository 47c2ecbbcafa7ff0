/*
 * Returns the backend package folder that the build fixes in BACKEND_PACKAGE_DIR.
 */
#include "dictation/project_package_dir.hpp"

namespace vantelo::dictation {

std::string_view backend_package_dir() { return BACKEND_PACKAGE_DIR; }

} // namespace vantelo::dictation
