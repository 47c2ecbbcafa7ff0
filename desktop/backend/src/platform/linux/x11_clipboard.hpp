#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/clipboard.hpp"
#include "platform/result.hpp"

namespace vantelo::platform {

// The CLIPBOARD selection of the X display named by DISPLAY, served from a
// connection and a thread of its own, so a paste is answered while the window
// thread is busy. Reading another owner's text waits about one second at most.
[[nodiscard]] Result<std::unique_ptr<Clipboard>> create_x11_clipboard();

} // namespace vantelo::platform
