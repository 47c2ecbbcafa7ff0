#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/result.hpp"

namespace vantelo::platform {

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to
// end. `name` names the thread where the system shows thread names (at most 15
// bytes are kept on Linux). When the thread cannot be started, `body` does not
// run and the error is the system's text.
[[nodiscard]] Result<void> run_thread_and_join(std::string_view name, std::size_t stack_bytes,
                                               std::function<void()> body);

// Starts `job` on a new thread, or runs it here when no thread can be started
// (the system is out of threads): no thread is then given back, and the job has
// ended. Only the start is guarded, so a job that throws runs once and its
// exception is the caller's. `Thread` is std::jthread but for tests.
template <class Thread = std::jthread, class Job>
[[nodiscard]] std::optional<Thread> start_thread_or_run_inline(Job job) {
  try {
    return std::optional<Thread>(std::in_place, job);
  } catch (const std::system_error&) {
  }
  job();
  return std::nullopt;
}

} // namespace vantelo::platform
