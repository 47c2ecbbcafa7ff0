#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/result.hpp"
#include "platform/synthetic_keys.hpp"

namespace vantelo::platform {

// Synthetic keys through the XTest extension of the X display named by DISPLAY,
// on a connection of their own.
[[nodiscard]] Result<std::unique_ptr<SyntheticKeys>> create_xtest_keys();

} // namespace vantelo::platform
