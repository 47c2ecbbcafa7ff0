#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "platform/result.hpp"

namespace vantelo::platform {

// The write failures, worded as the clipboard facility of the system words them.
inline constexpr const char* clipboard_held_message =
    "The native clipboard is not accessible due to being held by another party.";
inline constexpr const char* clipboard_store_failed_message =
    "Unknown error while interacting with the clipboard: Could not place the specified text to the clipboard";

// The system clipboard, as Unicode text only.
class Clipboard {
public:
  virtual ~Clipboard() = default;
  // The clipboard's current text; fails when it holds no text or cannot be read.
  [[nodiscard]] virtual Result<std::string> read_text() = 0;
  // Empties the clipboard and leaves exactly this text on it.
  [[nodiscard]] virtual Result<void> write_text(const std::string& text) = 0;
  // Where the receiving application fetches a paste lazily (X11), waits until the
  // text of the last write has been fetched once, or until the bound has passed.
  // Returns at once where the clipboard holds its own copy.
  virtual void wait_until_fetched(std::chrono::milliseconds bound) = 0;
};

} // namespace vantelo::platform
