#pragma once

// Dictations as a user makes them: the real program run with a driver, the
// hold-to-talk chord pressed and released with XTest on a display connection
// of the benchmark's own, and the application state read to see when a
// capture has ended.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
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

// Points the bench root's fixture worker at a scenario written to `scenario`:
// each transcription gives "send the build status update", and the recorder
// daemon records in real time and logs every request it reads to `daemon_log`.
void use_fixture_scenario(const std::filesystem::path& scenario, const std::filesystem::path& daemon_log);

// The monotonic times (seconds, the clock steady_clock reads) at which the
// fixture daemon read its requests of this command, from its log.
[[nodiscard]] std::vector<double> daemon_request_times(const std::filesystem::path& log, std::string_view command);

// One dictation as a user makes it: Ctrl+Alt+Backspace pressed, held 1.2 s
// from the daemon's reading of the start request, released, and waited for
// until its entry is in the history and the clipboard's restore has given up
// waiting for a fetch. The steps run right after the press and the release.
struct HeldDictation {
  HoldToTalkKeys::Clock::time_point pressed;
  double start_read_at;  // the daemon's log time, in seconds
  HoldToTalkKeys::Clock::time_point released;
};
struct HoldSteps {
  std::function<void(HoldToTalkKeys::Clock::time_point pressed)> after_press{};
  std::function<void(HoldToTalkKeys::Clock::time_point released)> after_release{};
};
HeldDictation hold_to_talk_once(HoldToTalkKeys& keys, app::AppState& state, const std::filesystem::path& daemon_log,
                                const HoldSteps& steps = {});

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
