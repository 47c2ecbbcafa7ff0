#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "app/app_state.hpp"
#include "core/records.hpp"
#include "core/state_file.hpp"
#include "dictation/recorder_daemon.hpp"
#include "dictation/shortcuts.hpp"
#include "platform/app_handle.hpp"
#include "platform/hotkeys.hpp"
#include "platform/result.hpp"

namespace vantelo::app {

// The two fixed global hot keys are the dictation engine's.
using dictation::hold_to_talk_hotkey;
using dictation::toggle_hotkey;

inline constexpr const char* unavailable_label = "Unavailable";

// How the start-up went: a label per hot key ("Unavailable" when its
// registration failed) and the notes, which the caller owns.
struct StartupStatus {
  std::string hold_label;
  std::string toggle_label;
  std::span<const std::string> notes;
};

// Status error when a label is "Unavailable", else idle; the notes joined by
// " | " (or the idle message) as the status message; then saved.
[[nodiscard]] Result<core::AppSnapshot> apply_startup_status(AppState& state, const StartupStatus& status);

// What the set-up calls outside the core, so tests can put fakes in.
struct StartupParts {
  std::function<Result<std::uint64_t>()> clean_stale_captures;
  std::function<Result<dictation::RecorderDaemon>()> start_recorder_daemon;
  platform::ShortcutHandler shortcut_handler;
  // The state file's read; the program hands in one it started before the
  // shell (StateFilePrefetch).
  std::function<Result<core::StateFileContent>(const platform::AppHandle&)> read_state_file =
      core::read_state_file;
};

// The dictation engine's real parts (setup_parts.cpp).
[[nodiscard]] StartupParts default_startup_parts();

// The shell's set-up hook: clean-up, state load and registration, daemon
// warm-up, hot keys, start-up status, which is the start's one save of the
// state file. An error keeps the program from starting.
// set_up_app uses the real parts; set_up_app_with takes them from the caller.
[[nodiscard]] Result<void> set_up_app(const platform::AppHandle& app);
[[nodiscard]] Result<void> set_up_app_with(const platform::AppHandle& app,
                                           const StartupParts& parts);

} // namespace vantelo::app
