/*
 * The capture in progress as its finish needs it: the WAV path, the monotonic start time and the
 * capture mode.
 */
#pragma once

#include <chrono>
#include <filesystem>

#include "core/records.hpp"

namespace vantelo::dictation {

// The capture in progress.
struct ActiveRecording {
  std::filesystem::path capture_path;
  std::chrono::steady_clock::time_point started_at;
  core::CaptureMode mode = core::CaptureMode::hold_to_talk;
};

} // namespace vantelo::dictation
