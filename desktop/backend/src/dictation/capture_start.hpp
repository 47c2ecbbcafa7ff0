#pragma once

#include <expected>
#include <functional>
#include <string>

#include "core/records.hpp"
#include "platform/app_handle.hpp"
#include "platform/clock.hpp"
#include "platform/result.hpp"

namespace vantelo::dictation {

inline constexpr const char* recording_already_active_message = "Recording is already active.";
inline constexpr const char* hold_recording_message = "Hold-to-talk recording is live. Release the hotkey to transcribe.";
inline constexpr const char* toggle_recording_message =
    "Toggle recording is live. Press the toggle hotkey again to finish.";

// Runs `body` on an unnamed thread that nobody waits for. A thread that cannot
// be started (the system is out of resources) ends the program.
void spawn_detached(std::function<void()> body);

// "{stamp}-{hold|toggle}.wav", the stamp being the local time as
// %Y%m%d-%H%M%S-%3f.
[[nodiscard]] std::string capture_file_name(const platform::LocalDateTime& now, core::CaptureMode mode);

// Starts a capture on the window thread: capture file, the daemon's start
// request, the active recording, the start tone, status recording (saved and
// sent), and for a toggle capture its silence watcher. A capture already
// running is left alone (status "Recording is already active.", saved, not
// sent). Every failure before the daemon accepted leaves the state as it was.
[[nodiscard]] Result<core::AppSnapshot> begin_capture(const platform::AppHandle& app,
                                                      core::CaptureMode mode);

// Starts the silence watcher of a toggle capture on a thread of its own.
void spawn_silence_watch(platform::AppHandle app);

// Every 250 ms, while a toggle capture is active, asks the daemon for its
// status, and finishes the capture once the daemon reports a silence stop.
void watch_toggle_silence(const platform::AppHandle& app);

} // namespace vantelo::dictation
