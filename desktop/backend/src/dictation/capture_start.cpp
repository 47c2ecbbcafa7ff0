/*
 * Starts captures and watches toggle captures for silence. begin_capture gets the slot through
 * store_new_capture, which holds the active-recording lock while it builds the file path and sends
 * the daemon's start request, and stores the capture only once the daemon accepted. The tone, the
 * saved and sent status and a detached watcher follow. The watcher polls the daemon and hands a
 * silence stop to finish_capture, which empties the same slot.
 */
#include "dictation/capture_start.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/snapshot_event.hpp"
#include "core/state_file.hpp"
#include "dictation/capture_files.hpp"
#include "dictation/capture_finish.hpp"
#include "dictation/daemon_protocol.hpp"
#include "dictation/dictation_state.hpp"
#include "dictation/project_paths.hpp"
#include "platform/os_error.hpp"

namespace vantelo::dictation {
namespace {

constexpr auto silence_poll_interval = std::chrono::milliseconds(250);
constexpr unsigned start_tone_hz = 880;
constexpr auto start_tone_length = std::chrono::milliseconds(45);

void write_error_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// Pads with leading zeros up to width, and a longer number stays whole: digits(7, 3) gives "007",
// digits(12345, 4) gives "12345".
std::string digits(int value, int width) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < width) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
  }
  return text;
}

std::shared_ptr<DictationState> find_state(const platform::AppHandle& app) {
  return app.try_state<DictationState>();
}

constexpr const char* missing_state_message = "application state is not registered";

} // namespace

void spawn_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
    std::abort();
  }
}

// With fixed-width fields, 9 h 5 min 3 s 42 ms appears as "090503-042".
std::string capture_file_name(const platform::LocalDateTime& now, core::CaptureMode mode) {
  return digits(now.year, 4) + digits(now.month, 2) + digits(now.day, 2) + "-" + digits(now.hour, 2) +
         digits(now.minute, 2) + digits(now.second, 2) + "-" + digits(now.millisecond, 3) + "-" +
         (mode == core::CaptureMode::toggle ? "toggle" : "hold") + ".wav";
}

namespace {

// What the part of a begin that holds the active-recording lock leaves behind.
struct SlotOutcome {
  std::optional<core::AppSnapshot> already_active;  // the begin is over
  // The settings read under the lock, which begin_capture uses for the tone; default when
  // already_active is set.
  core::Settings settings;                         // else: the capture is stored
};

// Steps of a begin under the active-recording lock, held across the daemon's
// start request so no other begin or finish sees a half-started capture.
Result<SlotOutcome> store_new_capture(const platform::AppHandle& app, DictationState& state, core::CaptureMode mode) {
  auto active = TRY(state.active_recording.lock());
  if (active->has_value()) {
    auto snapshot = TRY(core::update_snapshot(state.store, [](core::AppSnapshot& s) {
      s.status = core::RecordingState::recording;
      s.status_message = recording_already_active_message;
    }));
    return SlotOutcome{std::move(snapshot), {}};
  }

  core::Settings settings = TRY(core::get_settings(state.store));

  auto& clock = app.desktop().clock;
  const std::string file_name = capture_file_name(clock.now_local(), mode);
  auto capture_dir = TRY(resolve_capture_dir());
  std::error_code created;
  // The error_code form does not throw. An existing folder is no error, and any other failure ends
  // the begin before the daemon is asked.
  std::filesystem::create_directories(capture_dir, created);
  if (created) {
    return std::unexpected(platform::os_error_text(created));
  }
  const std::filesystem::path capture_path = capture_dir / file_name;

  // Only a toggle capture passes its configured silence timeout; hold-to-talk sends 0.
  const std::uint32_t silence_timeout = mode == core::CaptureMode::toggle ? settings.silence_timeout_ms : 0;
  // The slot is filled only after the daemon accepted, so a failed start request leaves it empty.
  // The monotonic start time is what the finish measures the session from.
  TRY(send_daemon_command(state, make_start_request(capture_path, settings.microphone_device_index, silence_timeout)));
  *active = ActiveRecording{capture_path, clock.now_monotonic(), mode};
  return SlotOutcome{std::nullopt, std::move(settings)};
}

} // namespace

Result<core::AppSnapshot> begin_capture(const platform::AppHandle& app, core::CaptureMode mode) {
  const auto state = find_state(app);
  if (!state) {
    return std::unexpected(std::string(missing_state_message));
  }
  // The slot lock is released by now, so the tone and the save below run while a finish may
  // already take the capture.
  auto stored = TRY(store_new_capture(app, *state, mode));
  if (stored.already_active) {
    return std::move(*stored.already_active);
  }

  if (stored.settings.play_sounds) {
    // A missing sound device costs the tone only.
    static_cast<void>(app.desktop().tones.play(start_tone_hz, start_tone_length));
  }
  auto snapshot = core::update_and_emit_snapshot(app, state->store, [mode](core::AppSnapshot& s) {
    s.status = core::RecordingState::recording;
    s.status_message = mode == core::CaptureMode::toggle ? toggle_recording_message : hold_recording_message;
  });
  // A failed save returns before any watcher starts, with the capture still stored in the slot.
  if (!snapshot) {
    return snapshot;
  }
  if (mode == core::CaptureMode::toggle) {
    spawn_silence_watch(app);
  }
  return snapshot;
}

void spawn_silence_watch(platform::AppHandle app) {
  spawn_detached([app = std::move(app)] { watch_toggle_silence(app); });
}

void watch_toggle_silence(const platform::AppHandle& app) {
  for (;;) {
    // It sleeps first, so the first poll comes 250 ms after the watcher starts.
    app.desktop().clock.sleep_for(silence_poll_interval);
    const auto state = find_state(app);
    if (!state) {
      write_error_line(std::string("toggle auto-stop could not lock active recording: ") + missing_state_message);
      return;
    }
    {
      // The lock covers only the check and is released before the daemon request. A lock failure,
      // an empty slot or a hold capture each end the watcher.
      auto active = state->active_recording.lock();
      if (!active) {
        write_error_line("toggle auto-stop could not lock active recording: " + active.error());
        return;
      }
      // The watcher keeps no record of its own capture: any toggle capture counts.
      if (!(*active)->has_value() || (**active)->mode != core::CaptureMode::toggle) {
        return;
      }
    }
    auto status = send_daemon_command(*state, make_status_request());
    if (!status) {
      write_error_line("toggle auto-stop could not poll recorder daemon: " + status.error());
      return;
    }
    if (status->auto_stopped.value_or(false)) {
      // If another finish emptied the slot first, this call finds nothing and only saves the idle
      // "no active recording" status.
      if (auto finished = finish_capture(app); !finished) {
        write_error_line("toggle auto-stop failed to stop recording: " + finished.error());
      }
      return;
    }
  }
}

} // namespace vantelo::dictation
