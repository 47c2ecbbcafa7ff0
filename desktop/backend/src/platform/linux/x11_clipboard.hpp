#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/clipboard.hpp"

namespace vantelo::platform {

// The write failures, worded as the clipboard facility of the system words them.
inline constexpr const char* clipboard_held_message =
    "The native clipboard is not accessible due to being held by another party.";
inline constexpr const char* clipboard_store_failed_message =
    "Unknown error while interacting with the clipboard: Could not place the specified text to the clipboard";

// The CLIPBOARD selection of the X display named by DISPLAY, served from a
// connection and a thread of its own, so a paste is answered while the window
// thread is busy. Reading another owner's text waits about one second at most.
[[nodiscard]] std::expected<std::unique_ptr<Clipboard>, std::string> create_x11_clipboard();

} // namespace vantelo::platform
