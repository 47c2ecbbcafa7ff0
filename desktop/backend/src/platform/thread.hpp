#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vantelo::platform {

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to
// end. `name` names the thread where the system shows thread names (at most 15
// bytes are kept on Linux). When the thread cannot be started, `body` does not
// run and the error is the system's text.
[[nodiscard]] std::expected<void, std::string> run_thread_and_join(std::string_view name, std::size_t stack_bytes,
                                                                   std::function<void()> body);

} // namespace vantelo::platform
