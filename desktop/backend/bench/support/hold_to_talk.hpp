#pragma once

// Dictations as a user makes them: the real program run with a driver, the
// hold-to-talk chord pressed and released with XTest on a display connection
// of the benchmark's own, and the application state read to see when a
// capture has ended.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/snapshot_store.hpp"
#include "core/records.hpp"
#include "platform/app_handle.hpp"
#include "platform/command_request.hpp"
#include "platform/shell_context.hpp"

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
[[nodiscard]] Progress progress_of(core::SnapshotStore& state);

// What a driven run may add to the program: commands of the benchmark's own
// (answered when `commands` returns true) and a wrapper around the page's files.
struct DrivenRunExtras {
  std::function<bool(platform::CommandRequest&)> commands;
  std::function<std::unique_ptr<platform::AssetProvider>(std::unique_ptr<platform::AssetProvider>)> wrap_page;
};

// Runs the real program, with its embedded page and these desktop services,
// until the driver ends the process; `drive` starts on a thread of its own once
// the page has asked for its first snapshot. Returns only when the program
// could not run or its window closed first, with the reason.
[[nodiscard]] std::string run_driven(platform::DesktopServices services,
                                     std::function<void(const platform::AppHandle&)> drive,
                                     DrivenRunExtras extras = {});

} // namespace vantelo::bench
