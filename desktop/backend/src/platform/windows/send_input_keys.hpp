#pragma once

#include <memory>

#include "platform/synthetic_keys.hpp"

namespace vantelo::platform {

// Synthetic keys through SendInput, into the desktop's input stream.
[[nodiscard]] std::unique_ptr<SyntheticKeys> create_send_input_keys();

} // namespace vantelo::platform
