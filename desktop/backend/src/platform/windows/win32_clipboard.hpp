#pragma once

#include <memory>

#include "platform/clipboard.hpp"

namespace vantelo::platform {

// The Windows clipboard's Unicode text (CF_UNICODETEXT). The clipboard is
// opened without an owner window, so no other program ever waits on one of
// ours; while another program holds it open, opening is retried for a short
// while before the write fails as held.
[[nodiscard]] std::unique_ptr<Clipboard> create_win32_clipboard();

} // namespace vantelo::platform
