#pragma once

// Dictations as a user makes them: the hold-to-talk chord pressed and released
// with XTest on a display connection of the benchmark's own, and the
// application state read to see when a capture has ended.

#include <chrono>
#include <cstddef>

#include "core/app_state.hpp"
#include "core/records.hpp"

struct _XDisplay;

namespace vantelo::bench {

class HoldToTalkKeys {
public:
  using Clock = std::chrono::steady_clock;

  // Ends the benchmark when DISPLAY cannot be opened.
  HoldToTalkKeys();
  ~HoldToTalkKeys();
  HoldToTalkKeys(const HoldToTalkKeys&) = delete;
  HoldToTalkKeys& operator=(const HoldToTalkKeys&) = delete;

  // Ctrl+Alt+Backspace down; returns the instant the main key's event reached the server.
  Clock::time_point press();
  // Backspace, then Alt and Ctrl up; returns the instant before the main key went up.
  Clock::time_point release();

private:
  _XDisplay* m_display;
  unsigned char m_control;
  unsigned char m_alt;
  unsigned char m_backspace;
};

struct Progress {
  core::RecordingState status;
  std::size_t entries;
};

// Read under the state's lock without copying the history; a poisoned lock
// ends the benchmark.
[[nodiscard]] Progress progress_of(core::AppState& state);

} // namespace vantelo::bench
