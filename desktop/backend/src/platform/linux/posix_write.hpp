#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vantelo::platform {

// Writes every byte at the descriptor's position, through short writes and
// interruptions; the error is the system's text.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes);

} // namespace vantelo::platform
