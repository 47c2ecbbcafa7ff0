#pragma once

#include <expected>
#include <string>

#include "dictation/line_reader.hpp"
#include "platform/child_process.hpp"
#include "platform/result.hpp"

namespace vantelo::dictation {

// The running recorder-daemon process. Dropping it closes our ends of its pipes
// and our process handle; the worker itself is never stopped.
struct RecorderDaemon {
  platform::PipedChild child;
  LineReader stdout_reader;  // over the child's standard output; keeps what follows a line
};

// Starts the worker's recorder-daemon mode and waits for its ready line.
[[nodiscard]] Result<RecorderDaemon> start_recorder_daemon();

} // namespace vantelo::dictation
