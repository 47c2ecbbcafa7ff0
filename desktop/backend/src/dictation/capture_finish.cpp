#include "dictation/capture_finish.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/snapshot_event.hpp"
#include "core/state_file.hpp"
#include "core/transcript_history.hpp"
#include "dictation/capture_files.hpp"
#include "dictation/capture_start.hpp"
#include "dictation/daemon_protocol.hpp"
#include "dictation/dictation_state.hpp"
#include "dictation/text_insertion.hpp"
#include "dictation/transcript_cleanup.hpp"
#include "dictation/worker_commands.hpp"
#include "platform/thread.hpp"
#include "platform/wav_header.hpp"

namespace vantelo::dictation {
namespace {

constexpr unsigned stop_tone_hz = 620;
constexpr auto stop_tone_length = std::chrono::milliseconds(55);
constexpr std::uint64_t smallest_capture_bytes = 45;
constexpr std::uint64_t shortest_audio_ms = 250;
constexpr std::uint64_t ratio_checked_from_ms = 1500;
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > u64_max - b ? u64_max : a + b; }

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > u64_max / b ? u64_max : a * b;
}

struct CheckedClip {
  std::uint64_t file_size = 0;
  std::uint64_t audio_ms = 0;
};

// The file's size and the audio length its header gives, without reading samples.
Result<CheckedClip> check_capture_file(const std::filesystem::path& path) {
  auto header = TRY(platform::read_wav_header(path));
  if (header.sample_rate == 0) {
    return std::unexpected("captured WAV reported a sample rate of 0");
  }
  const std::uint64_t frames = header.sample_count / header.channels;
  return CheckedClip{header.file_size, frames * 1000 / header.sample_rate};
}

Result<core::AppSnapshot> set_status(core::SnapshotStore& state, core::RecordingState status, std::string message) {
  return core::update_snapshot(state, [status, &message](core::AppSnapshot& snapshot) {
    snapshot.status = status;
    snapshot.status_message = std::move(message);
  });
}

// The file goes first, then the status is saved, then the page hears of it.
// A failed save skips the sending.
Result<core::AppSnapshot> fail_with_file_removed(const platform::AppHandle& app, core::SnapshotStore& state,
                                                 const std::filesystem::path& capture, std::string message) {
  remove_capture_file(capture);
  return core::update_and_emit_snapshot(app, state, [&message](core::AppSnapshot& snapshot) {
    snapshot.status = core::RecordingState::error;
    snapshot.status_message = std::move(message);
  });
}

// The save of a step that ends the capture: saved, then the capture file is
// removed, then the page hears of it. A failed save keeps the file and sends
// nothing.
Result<core::AppSnapshot> save_removing_file(const platform::AppHandle& app, core::SnapshotStore& state,
                                             Result<core::AppSnapshot> changed,
                                             const std::filesystem::path& capture) {
  if (!changed) {
    return changed;
  }
  return core::save_and_emit_snapshot(app, state, std::move(*changed),
                                      {.saved = {}, .before_sending = [&capture] { remove_capture_file(capture); }});
}

std::string outcome_message(bool transcript_empty, const PasteResult& paste, bool auto_stopped) {
  if (transcript_empty) {
    return "Transcription finished, but no usable speech was detected.";
  }
  switch (paste.kind) {
  case PasteResult::Kind::failed:
    return (auto_stopped ? "Silence auto-stop finished transcription, but auto-paste failed: "
                         : "Transcription finished, but auto-paste failed: ") +
           paste.error;
  case PasteResult::Kind::pasted:
    return auto_stopped ? "Silence auto-stop finished transcription and pasted it into the active app."
                        : "Transcription finished and was pasted into the active app.";
  case PasteResult::Kind::not_attempted:
    break;
  }
  return auto_stopped ? "Silence auto-stop finished transcription. Auto-paste is disabled."
                      : "Transcription finished. Auto-paste is disabled.";
}

std::string transcription_failed_text(std::string_view error) {
  return "Local transcription failed: " + std::string(error);
}

// Status idle with the outcome text, then the entry; the caller normalises.
void set_outcome(core::AppSnapshot& snapshot, platform::Clock& clock, std::string_view cleaned_transcript,
                 const PasteResult& paste, bool auto_stopped, core::CaptureMode mode, std::uint64_t session_ms) {
  const bool inserted = !cleaned_transcript.empty() && paste.kind == PasteResult::Kind::pasted;
  snapshot.status = core::RecordingState::idle;
  snapshot.status_message = outcome_message(cleaned_transcript.empty(), paste, auto_stopped);
  core::add_transcript_entry(snapshot, clock, mode, cleaned_transcript, inserted, session_ms);
}

// Status "transcribing" saved, then the event, as a finish sends it; saved
// hears of the save's result (or the lock's failure) as soon as it is known.
Result<core::AppSnapshot> mark_transcribing_and_send(const platform::AppHandle& app, core::SnapshotStore& state,
                                                     const std::function<void(const Result<void>&)>& saved) {
  auto changed = core::change_snapshot(state, [](core::AppSnapshot& snapshot) {
    snapshot.status = core::RecordingState::transcribing;
    snapshot.status_message = transcribing_message;
  });
  if (!changed) {
    if (saved) {
      saved(std::unexpected(changed.error()));
    }
    return changed;
  }
  return core::save_and_emit_snapshot(app, state, std::move(*changed), {.saved = saved, .before_sending = {}});
}

} // namespace

bool capture_ended_too_early(std::uint64_t file_size, std::uint64_t audio_ms, std::uint64_t session_ms) {
  if (file_size < smallest_capture_bytes || audio_ms < shortest_audio_ms) {
    return true;
  }
  return session_ms >= ratio_checked_from_ms &&
         saturating_add(audio_ms, shortest_audio_ms) < saturating_mul(session_ms, 55) / 100;
}

std::string format_tenths(double value) {
  // printf rounds the exact binary value, ties to even.
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

Result<core::AppSnapshot> finish_capture(const platform::AppHandle& app, const std::function<void()>& taken_out) {
  // Every way out of the slot's step tells the caller, the early ones too.
  struct Announce {
    const std::function<void()>& call;
    bool done = false;
    void operator()() {
      if (!done && call) {
        done = true;
        call();
      }
    }
    ~Announce() { (*this)(); }
  } announce_taken{taken_out};
  const auto state = app.try_state<DictationState>();
  if (!state) {
    return std::unexpected("application state is not registered");
  }
  std::optional<ActiveRecording> taken;
  Result<RecorderDaemonResponse> stopped;
  std::optional<PasteTurn> paste_turn;
  {
    auto active = TRY(state->active_recording.lock());
    taken = std::exchange(*active, std::nullopt);
    announce_taken();
    if (taken) {
      // Taken in the order the captures end; every way out of the finish gives it up.
      paste_turn.emplace();
      // Held across the stop request: a begin that got in between would send
      // its start to a daemon still recording this capture, and both would fail.
      // The daemon lock comes after this one, as in a begin.
      stopped = send_daemon_command(*state, make_stop_request());
    }
  }
  if (!taken) {
    // Not sent: normally another finish is at work and its next step shows.
    return set_status(state->store, core::RecordingState::idle, no_active_recording_message);
  }
  const ActiveRecording capture = std::move(*taken);
  auto& desktop = app.desktop();

  if (!stopped) {
    return fail_with_file_removed(app, state->store, capture.capture_path,
                                  "Recording stopped, but the recorder daemon failed: " + stopped.error());
  }

  auto current = TRY(core::get_settings(state->store));
  if (current.play_sounds) {
    static_cast<void>(desktop.tones.play(stop_tone_hz, stop_tone_length));
  }
  const auto elapsed = desktop.clock.now_monotonic() - capture.started_at;
  const std::uint64_t session_ms =
      elapsed.count() < 0 ? 0
                          : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

  auto clip = check_capture_file(capture.capture_path);
  if (!clip) {
    return fail_with_file_removed(app, state->store, capture.capture_path,
                                  "Capture completed, but the WAV file could not be verified: " + clip.error());
  }
  if (capture_ended_too_early(clip->file_size, clip->audio_ms, session_ms)) {
    // The daemon's own measure of the recording, where it gave one, is what the user is told.
    const double recorded = stopped->duration_seconds.value_or(static_cast<double>(clip->audio_ms) / 1000.0);
    return fail_with_file_removed(
        app, state->store, capture.capture_path,
        "Capture finished too early to trust. Recorded " + format_tenths(recorded) + "s from a " +
            format_tenths(static_cast<double>(session_ms) / 1000.0) +
            "s session. Please try again after a brief pause before speaking.");
  }

  // The worker starts while "transcribing" is saved and sent: a save as large
  // as the history does not hold up the transcript, nor does the event's text
  // once the save is done. A failed save still ends the capture here, as if no
  // transcription had run: its reply is dropped, nothing is pasted or sent, and
  // the capture file stays. Only whether the save worked is kept: a copy held
  // on would keep the history shared, and the outcome's new entry would then
  // copy every entry.
  std::promise<Result<void>> marked;
  const std::shared_future<Result<void>> transcribing_saved = marked.get_future().share();
  const auto mark = [&] {
    static_cast<void>(mark_transcribing_and_send(
        app, state->store, [&marked](const Result<void>& saved) { marked.set_value(saved); }));
  };
  std::optional<std::jthread> marking = platform::start_thread_or_run_inline(mark);
  Result<core::Settings> settings_now = std::unexpected(std::string());
  Result<TranscriptionResponse> transcription = std::unexpected(std::string());
  // Without a thread of its own the save has ended by now, and a failed one runs no worker.
  if (marking || transcribing_saved.get()) {
    settings_now = core::get_settings(state->store);
    if (settings_now) {
      transcription = run_transcription_worker(capture.capture_path, *settings_now);
    }
  }
  TRY(transcribing_saved.get());
  const core::Settings settings = TRY(std::move(settings_now));
  // The page hears of "transcribing" before any later step of this capture.
  const auto sent_transcribing = [&marking] {
    if (marking) {
      marking->join();
    }
  };

  if (!transcription) {
    sent_transcribing();
    return save_removing_file(
        app, state->store,
        core::change_snapshot(state->store,
                              [&](core::AppSnapshot& snapshot) {
                                snapshot.status = core::RecordingState::error;
                                snapshot.status_message = transcription_failed_text(transcription.error());
                              }),
        capture.capture_path);
  }

  const std::string cleaned = clean_transcript(transcription->text, settings.cleanup_mode);
  const bool auto_stopped = stopped->auto_stopped.value_or(false);
  PasteResult paste;
  if (!cleaned.empty() && settings.auto_paste) {
    auto pasted = paste_text(desktop, cleaned, settings.preserve_clipboard, *paste_turn);
    if (!pasted) {
      paste = PasteResult{PasteResult::Kind::failed, std::move(pasted.error())};
    } else if (*pasted) {
      paste.kind = PasteResult::Kind::pasted;
    }
  }

  sent_transcribing();
  return save_removing_file(app, state->store,
                            core::change_snapshot(state->store,
                                                  [&](core::AppSnapshot& snapshot) {
                                                    set_outcome(snapshot, desktop.clock, cleaned, paste, auto_stopped,
                                                                capture.mode, session_ms);
                                                  }),
                            capture.capture_path);
}

} // namespace vantelo::dictation
