/*
 * Tests for finishing a capture, for the rule that rejects a capture that ended too early, for the
 * one-decimal formatting of seconds, and for the toggle silence watcher. Each row of the outcome
 * table sets up a scripted recorder daemon and transcriber, then builds a CaptureApp with settings
 * and fault switches and a capture already in place. It then calls finish_capture once and checks
 * the results together: status, message, saved state, sent messages, tones, history entry, paste
 * chords, and the removal of the capture file. The watcher tests count the fake clock's 250 ms
 * sleeps and the requests the daemon received.
 */
#include "dictation/capture_finish.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "capture_harness.hpp"
#include "dictation/capture_start.hpp"
#include "dictation/text_insertion.hpp"
#include "scenario_file.hpp"
#include "../support/system_error_texts.hpp"

namespace vantelo::dictation {
namespace {

using namespace std::chrono_literals;
using core::CaptureMode;
using core::RecordingState;
using nlohmann::json;
using platform::testing::Tone;
using testing::CaptureApp;
using RecorderScenario = testing::FixtureScenario;
using testing::stop_tone;
using testing::system_error_text;
using testing::transcription;
using testing::wav_file;
namespace win32 = testing::win32;

// The daemon answers its requests with `replies`, in order.
json scripted(const std::vector<json>& replies, const json& transcribe) {
  // The fixture JSON holds one daemon start whose replies are handed out in request order, plus
  // the answer the transcription step gives.
  return json{{"transcribe", transcribe},
              {"recorder_daemon", {{"starts", json::array({{{"replies", replies}}})}}}};
}

// A finish sends just one daemon request, the stop, so a single reply is enough.
json scenario_with(const json& stop_reply, const json& transcribe) { return scripted({stop_reply}, transcribe); }

// Each reply is written as one newline-terminated line.
json stop_line(const std::string& line) { return {{"lines", {line + "\n"}}}; }

const json stop_ok = stop_line(R"({"status":"ok","recording":false})");
// The auto_stopped flag is what turns every finish message into its "Silence auto-stop" wording in
// the rows below.
const json stop_auto = stop_line(R"({"status":"ok","auto_stopped":true})");

TEST(TooEarlyRule, Boundaries) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t file_size, audio_ms, session_ms;
    bool too_early;
  };
  // The cases read the rule as follows. A capture is too early when audio is under 250 ms, or the
  // file is no bigger than a 44-byte header. It is also too early when the session is at least
  // 1500 ms and audio + 250 < session × 55 / 100. For example, 1400 + 250 = 1650 is not less than
  // 3000 × 55 / 100 = 1650, so that capture stands. The max rows show that both sums saturate
  // instead of wrapping.
  const std::vector<Case> cases{
      {1000, 1400, 3000, false},  // 1650 is not less than 1650
      {1000, 1000, 3000, true},   // 1250 < 1650
      {1000, 500, 1500, true},    // 750 < 825
      {1000, 300, 1499, false},   // no ratio below 1500 ms
      {1000, 249, 0, true},
      {1000, 249, 100000, true},
      {1000, 250, 0, false},
      {44, 5000, 5000, true},  // a header and no samples
      {45, 5000, 5000, false},
      {1000, max, max, false},  // saturating: max is not less than max / 100
      {1000, 1000, max, true},  // session * 55 saturates instead of wrapping to a small number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.file_size) + " " + std::to_string(c.audio_ms) + " " + std::to_string(c.session_ms));
    // The arguments are file size in bytes, audio length in ms, and session length in ms, in that
    // order.
    EXPECT_EQ(capture_ended_too_early(c.file_size, c.audio_ms, c.session_ms), c.too_early);
  }
}

TEST(TooEarlyRule, NumbersHaveOneDigitWithHalvesToEven) {
  // Exact halves go to the even digit: 0.25 gives 0.2, and 0.75 and 1.25 give 0.8 and 1.2. 0.35
  // has no exact double and is stored just below the half, so it gives 0.3. 12.96 carries into the
  // units digit and gives 13.0.
  const std::vector<std::pair<double, std::string>> cases{
      {0.0, "0.0"}, {0.6, "0.6"}, {0.25, "0.2"}, {0.75, "0.8"}, {1.25, "1.2"}, {0.35, "0.3"}, {3.0, "3.0"}, {12.96, "13.0"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_tenths(value), text) << value;
  }
}

// The defaults describe a clean paste. The session lasts 2500 ms with 2000 ms of audio, and the
// spaced transcript ends as "hello world." Each row overrides only the fields that differ.
struct Row {
  std::string name;
  json stop_reply = stop_ok;
  // Arguments are rate, channels and total samples: 32000 samples at 16000 Hz mono make 2000 ms.
  // In stereo the same count is 16000 frames, which is 1 s.
  std::optional<std::string> wav = wav_file(16000, 1, 32000);  // 2000 ms
  std::chrono::milliseconds session = 2500ms;
  json transcribe = transcription(" hello   world ");
  std::function<void(core::Settings&)> settings = [](core::Settings&) {};
  // When set, the clipboard write fails with this text, and the finish message ends with it.
  std::optional<std::string> clipboard_failure{};
  bool keys_never_up = false;  // a hot key or modifier held past the paste's bound
  RecordingState status = RecordingState::idle;
  std::string message;
  bool transcribed = true;  // "transcribing" was sent before the last step
  // Whether exactly one history entry is expected. The four rows that fail before transcription
  // leave none.
  bool entry = false;
  std::string transcript{};
  bool inserted = false;
  // Only the stop tone is expected. A failed stop request and the sounds-off setting each leave
  // the list empty.
  std::vector<Tone> tones{stop_tone};
};

// The number before "s session" is the session length in tenths. For example, 600 ms gives "0.6".
const std::string too_early_tail = "s session. Please try again after a brief pause before speaking.";

// Among the too-early rows, 1.0 s of a 3.0 s session fails because 1000 + 250 = 1250 < 1650. The
// daemon-duration row reports 1.25 s as "1.2" (half to even), which shows the daemon's duration is
// told in place of the WAV's.
std::vector<Row> finish_rows() {
  return {
      {
          .name = "stop request failed",
          .stop_reply = json{{"exit", 1}},
          .status = RecordingState::error,
          .message = "Recording stopped, but the recorder daemon failed: recorder daemon closed before responding",
          .transcribed = false,
          .tones = {},
      },
      {
          .name = "not a WAV file",
          .wav = "RIFX" + wav_file(16000, 1, 32000).substr(4),
          .status = RecordingState::error,
          .message = "Capture completed, but the WAV file could not be verified: Ill-formed WAVE file: no RIFF tag found",
          .transcribed = false,
      },
      {
          .name = "sample rate 0",
          .wav = wav_file(0, 1, 32000),
          .status = RecordingState::error,
          .message = "Capture completed, but the WAV file could not be verified: captured WAV reported a sample rate of 0",
          .transcribed = false,
      },
      {
          .name = "file missing",
          .wav = std::nullopt,
          .status = RecordingState::error,
          .message = "Capture completed, but the WAV file could not be verified: " +
                     system_error_text("No such file or directory (os error 2)", win32::file_not_found),
          .transcribed = false,
      },
      {
          .name = "header only",
          .wav = wav_file(16000, 1, 0),
          .session = 600ms,
          .status = RecordingState::error,
          .message = "Capture finished too early to trust. Recorded 0.0s from a 0.6" + too_early_tail,
          .transcribed = false,
      },
      {
          .name = "a second of a three-second session",
          .wav = wav_file(16000, 1, 16000),
          .session = 3000ms,
          .status = RecordingState::error,
          .message = "Capture finished too early to trust. Recorded 1.0s from a 3.0" + too_early_tail,
          .transcribed = false,
      },
      {
          .name = "stereo counts frames, not samples",
          .wav = wav_file(16000, 2, 32000),
          .session = 3000ms,
          .status = RecordingState::error,
          .message = "Capture finished too early to trust. Recorded 1.0s from a 3.0" + too_early_tail,
          .transcribed = false,
      },
      {
          .name = "the daemon's own duration is what is told",
          .stop_reply = stop_line(R"({"status":"ok","duration_seconds":1.25})"),
          .wav = wav_file(16000, 1, 16000),
          .session = 3000ms,
          .status = RecordingState::error,
          .message = "Capture finished too early to trust. Recorded 1.2s from a 3.0" + too_early_tail,
          .transcribed = false,
      },
      {
          .name = "transcription failed",
          .transcribe = {{"stderr", "model files are missing\n"}, {"exit", 1}},
          .status = RecordingState::error,
          .message = "Local transcription failed: model files are missing",
      },
      {
          .name = "pasted",
          .message = "Transcription finished and was pasted into the active app.",
          .entry = true,
          .transcript = "hello world.",
          .inserted = true,
      },
      {
          .name = "pasted after a silence stop",
          .stop_reply = stop_auto,
          .message = "Silence auto-stop finished transcription and pasted it into the active app.",
          .entry = true,
          .transcript = "hello world.",
          .inserted = true,
      },
      {
          .name = "no usable speech",
          .transcribe = transcription(" \t "),
          .message = "Transcription finished, but no usable speech was detected.",
          .entry = true,
      },
      {
          .name = "auto-paste off",
          .settings = [](core::Settings& s) { s.auto_paste = false; },
          .message = "Transcription finished. Auto-paste is disabled.",
          .entry = true,
          .transcript = "hello world.",
      },
      {
          .name = "auto-paste off after a silence stop",
          .stop_reply = stop_auto,
          .settings = [](core::Settings& s) { s.auto_paste = false; },
          .message = "Silence auto-stop finished transcription. Auto-paste is disabled.",
          .entry = true,
          .transcript = "hello world.",
      },
      {
          .name = "paste failed",
          .clipboard_failure = "the clipboard is held",
          .message = "Transcription finished, but auto-paste failed: the clipboard is held",
          .entry = true,
          .transcript = "hello world.",
      },
      {
          .name = "paste failed after a silence stop",
          .stop_reply = stop_auto,
          .clipboard_failure = "the clipboard is held",
          .message = "Silence auto-stop finished transcription, but auto-paste failed: the clipboard is held",
          .entry = true,
          .transcript = "hello world.",
      },
      {
          .name = "keys held until the paste gave up",
          .keys_never_up = true,
          .message = std::string("Transcription finished, but auto-paste failed: ") + keys_held_message,
          .entry = true,
          .transcript = "hello world.",
      },
      {
          .name = "sounds off",
          .settings = [](core::Settings& s) { s.play_sounds = false; },
          .message = "Transcription finished and was pasted into the active app.",
          .entry = true,
          .transcript = "hello world.",
          .inserted = true,
          .tones = {},
      },
  };
}

TEST(FinishCapture, EveryOutcomeOfAFinish) {
  for (const auto& row : finish_rows()) {
    SCOPED_TRACE(row.name);
    // The scenario is built before the app and dies after it, so the daemon script is in place for
    // the whole row.
    const RecorderScenario scenario("finish-row", scenario_with(row.stop_reply, row.transcribe));
    CaptureApp app("finish-row");
    app.change_settings(row.settings);
    if (row.clipboard_failure) {
      app.shell->clipboard.write_failures = {*row.clipboard_failure};
    }
    if (row.keys_never_up) {
      // With the maximum count, every key query reports a key still held, so the paste gives up
      // with keys_held_message.
      app.shell->keys.held_queries = std::numeric_limits<std::size_t>::max();
    }
    // The capture is placed with its mode, a session already that long on the fake clock, and the
    // WAV bytes. A nullopt writes no file at all.
    const auto capture = app.put_capture("row-hold.wav", CaptureMode::toggle, row.session, row.wav);

    auto finished = finish_capture(*app.app);
    ASSERT_TRUE(finished.has_value()) << finished.error();
    EXPECT_EQ(finished->status, row.status);
    EXPECT_EQ(finished->status_message, row.message);
    // The returned snapshot, the in-memory state and the saved message must all agree.
    EXPECT_EQ(app.snapshot(), *finished);
    EXPECT_EQ(app.saved().at("status_message"), row.message);
    EXPECT_FALSE(app.active().has_value());
    // In every outcome, errors included, the capture file is gone once the finish returns.
    EXPECT_FALSE(std::filesystem::exists(capture));
    EXPECT_EQ(app.shell->tones.tones(), row.tones);

    std::vector<std::string> sent;
    // The transcribing message goes out first, but only for rows that reached transcription. The
    // final message is always sent.
    if (row.transcribed) {
      sent.emplace_back(transcribing_message);
    }
    sent.push_back(row.message);
    EXPECT_EQ(app.sent_messages(), sent);

    ASSERT_EQ(finished->transcript_history.size(), row.entry ? 1U : 0U);
    if (row.entry) {
      const auto& entry = finished->transcript_history.front();
      EXPECT_EQ(entry.transcript, row.transcript);
      EXPECT_EQ(entry.inserted, row.inserted);
      EXPECT_EQ(entry.mode, CaptureMode::toggle);
      // The entry records the session length (2500 ms by default), not the 2000 ms of audio in the
      // file.
      EXPECT_EQ(entry.duration_ms, static_cast<std::uint64_t>(row.session.count()));
    }
    // Exactly one paste chord is pressed when the text was inserted, and none otherwise.
    EXPECT_EQ(app.shell->keys.chords, row.inserted ? 1U : 0U);
  }
}

// With no capture held, the finish saves its idle message but sends no event and plays no tone.
TEST(FinishCapture, ASecondFinishFindsNoCaptureAndSendsNothing) {
  CaptureApp app("second-finish");
  auto finished = finish_capture(*app.app);
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(finished->status, RecordingState::idle);
  EXPECT_EQ(finished->status_message, "No active recording session was running.");
  EXPECT_EQ(app.saved().at("status_message"), "No active recording session was running.");
  EXPECT_TRUE(app.shell->events().empty());
  EXPECT_TRUE(app.shell->tones.tones().empty());
}

TEST(FinishCapture, AFailedSaveOfTranscribingEndsTheCaptureAndKeepsTheFile) {
  const RecorderScenario scenario("failed-save", scenario_with(stop_ok, transcription("hello")));
  CaptureApp app("failed-save");
  // The state file's folder cannot be made: a file stands where it would go.
  std::ofstream(app.folder / "quillet") << "not a folder";
  const auto capture = app.put_capture("save-hold.wav", CaptureMode::hold_to_talk, 2500ms, wav_file(16000, 1, 32000));

  // The save of the transcribing state fails, and its OS error comes back as the finish's error.
  auto finished = finish_capture(*app.app);
  ASSERT_FALSE(finished.has_value());
  EXPECT_NE(finished.error().find("os error"), std::string::npos) << finished.error();
  // The worker ran beside the save and has ended; what it gave is dropped.
  EXPECT_LE(scenario.worker_runs().size(), 1U);
  const auto now = app.snapshot();
  // The transcribing change was made in memory before the failed save, and it is left there.
  EXPECT_EQ(now.status, RecordingState::transcribing);  // the change stays in memory
  EXPECT_EQ(now.status_message, transcribing_message);
  EXPECT_TRUE(now.transcript_history.empty());
  EXPECT_EQ(app.shell->keys.chords, 0U);
  EXPECT_TRUE(app.shell->events().empty());
  // The capture is no longer held, but its file is kept after the failure, so the test removes it
  // itself.
  EXPECT_TRUE(std::filesystem::exists(capture));
  EXPECT_FALSE(app.active().has_value());
  std::filesystem::remove(capture);
}

// Only 250 ms sleeps are counted, since that is the watcher's poll interval. Sleeps of any other
// length are ignored.
std::size_t watcher_sleeps(const CaptureApp& app) {
  std::size_t count = 0;
  for (const auto sleep : app.shell->clock.sleeps()) {
    count += sleep == 250ms ? 1 : 0;
  }
  return count;
}

TEST(SilenceWatcher, PollsEvery250msUntilTheDaemonStoppedOnSilence) {
  // There are three status replies, and only the third reports auto_stopped true. The fourth reply
  // answers the stop, so the watcher sleeps three times before its three polls.
  const RecorderScenario scenario(
      "watcher-polls", scripted({stop_line(R"({"status":"ok","auto_stopped":false})"), stop_line(R"({"status":"ok"})"),
                                 stop_line(R"({"status":"ok","auto_stopped":true})"), stop_auto},
                                transcription("hello")));
  CaptureApp app("watcher-polls");
  app.put_capture("watch-toggle.wav", CaptureMode::toggle, 2500ms, wav_file(16000, 1, 32000));

  watch_toggle_silence(*app.app);
  EXPECT_EQ(watcher_sleeps(app), 3U);
  EXPECT_EQ(app.snapshot().status_message, "Silence auto-stop finished transcription and pasted it into the active app.");
  const auto requests = scenario.requests();
  ASSERT_EQ(requests.size(), 4U);
  // The capture was put in place directly, so no start request exists, and the first request is
  // the watcher's poll.
  EXPECT_EQ(requests[0].second, R"({"command":"status"})");
  EXPECT_EQ(requests[3].second, R"({"command":"stop"})");
}

TEST(SilenceWatcher, AFailedPollEndsTheWatcherAndTheCaptureGoesOn) {
  const RecorderScenario scenario(
      "watcher-fails", scripted({stop_line(R"({"status":"error","error":"the microphone is gone"})")}, json()));
  CaptureApp app("watcher-fails");
  const auto capture = app.put_capture("fail-toggle.wav", CaptureMode::toggle, 2500ms, std::nullopt);

  ::testing::internal::CaptureStderr();
  watch_toggle_silence(*app.app);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "toggle auto-stop could not poll recorder daemon: the microphone is gone\n");
  EXPECT_TRUE(app.active().has_value());
  EXPECT_TRUE(app.shell->events().empty());
}

TEST(SilenceWatcher, LeavesAHoldToTalkCaptureAlone) {
  // An empty script: a hold-to-talk capture must lead to no request at all.
  const RecorderScenario scenario("watcher-hold", scripted({}, json()));
  CaptureApp app("watcher-hold");
  app.put_capture("watch-hold.wav", CaptureMode::hold_to_talk, 2500ms, std::nullopt);

  watch_toggle_silence(*app.app);
  // The watcher sleeps once, sees the capture is not a toggle capture, and returns without
  // polling.
  EXPECT_EQ(watcher_sleeps(app), 1U);
  EXPECT_TRUE(scenario.requests().empty());
  EXPECT_TRUE(app.active().has_value());
}

} // namespace
} // namespace vantelo::dictation
