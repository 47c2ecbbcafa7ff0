/*
 * End-to-end tests that drive captures through dispatch_shortcut_event, from a hotkey press to
 * pasted text. A scripted fixture daemon records each request it gets. Presses and releases of the
 * hold-to-talk and toggle hotkeys begin a capture, finish it, or are ignored, depending on what is
 * already running. Finishes complete on another thread, so the tests wait for history entries and
 * sent messages with eventually. The tests also cover the races between a toggle press and the
 * silence watcher, 200 back-to-back captures, a daemon that fails to start, and a poisoned lock.
 */
#include "dictation/shortcuts.hpp"

#include <gtest/gtest.h>

#include "capture_harness.hpp"
#include "dictation/capture_finish.hpp"
#include "dictation/capture_start.hpp"
#include "dictation/text_insertion.hpp"
#include "scenario_file.hpp"

namespace vantelo::dictation {
namespace {

using namespace std::chrono_literals;
using core::CaptureMode;
using core::RecordingState;
using nlohmann::json;
using platform::ShortcutState;
using platform::testing::Tone;
using testing::CaptureApp;
using testing::eventually;
using testing::eventually_advancing;
using testing::FixtureScenario;
using testing::start_tone;
using testing::stop_tone;
using testing::transcription;

const std::string pasted = "Transcription finished and was pasted into the active app.";

// The fixture daemon in its normal answers: a stop writes 2000 ms of audio.
json normal_daemon(json start = json::object()) {
  // The daemon gets one start entry, whose options come from start; the transcriber answers "hello
  // world".
  return json{{"transcribe", transcription("hello world")},
              {"recorder_daemon", {{"starts", json::array({std::move(start)})}}}};
}

// A toggle capture's watcher advances the fake clock by 250 ms a poll for as
// long as the capture runs; paced answers and a long clip keep such a session
// clear of the too-early rule.
json watched_daemon() {
  // The clip is 16000 × 120 samples at 16 kHz, which is 120 s. That stays far above the watcher's
  // 250 ms steps and the too-early rule, and each status answer is delayed by 20 ms.
  return normal_daemon({{"status_delay_ms", 20}, {"wav", {{"rate", 16000}, {"samples", 16000 * 120}}}});
}

void press(CaptureApp& app, const platform::Hotkey& key, ShortcutState state = ShortcutState::pressed) {
  // Both hotkeys are passed along, so the dispatcher decides which one key is and acts on that.
  dispatch_shortcut_event(*app.app, hold_to_talk_hotkey, toggle_hotkey, key, state);
}

std::size_t history_size(const CaptureApp& app) { return app.snapshot().transcript_history.size(); }

TEST(CaptureFileName, EveryFieldIsZeroPadded) {
  // The fields are year, month, day, hour, minute, second and ms, each zero-padded, so 47 ms
  // becomes "047". The file name ends with the mode's suffix.
  EXPECT_EQ(capture_file_name({2026, 1, 2, 0, 5, 7, 47}, CaptureMode::hold_to_talk), "20260102-000507-047-hold.wav");
  EXPECT_EQ(capture_file_name({2025, 12, 31, 23, 59, 58, 999}, CaptureMode::toggle), "20251231-235958-999-toggle.wav");
}

TEST(CaptureFlow, HoldToTalkFromPressToPastedText) {
  const FixtureScenario scenario("hold-flow", normal_daemon());
  CaptureApp app("hold-flow");
  // The capture folder is removed first, so the test also shows that a begin makes it again.
  std::filesystem::remove_all(testing::capture_dir());  // created again by the begin

  press(app, hold_to_talk_hotkey);
  const auto recording = app.snapshot();
  EXPECT_EQ(recording.status, RecordingState::recording);
  EXPECT_EQ(recording.status_message, "Hold-to-talk recording is live. Release the hotkey to transcribe.");
  EXPECT_EQ(app.saved().at("status"), "recording");
  EXPECT_EQ(app.sent_messages(), std::vector<std::string>{recording.status_message});
  EXPECT_EQ(app.shell->tones.tones(), std::vector<Tone>{start_tone});

  // The name comes from the fake clock's local time, in the format tested above.
  const auto capture = testing::capture_dir() / "20260314-092653-047-hold.wav";
  ASSERT_EQ(scenario.requests().size(), 1U);
  // nlohmann::json keeps object keys sorted, so the start request's text is fixed. The device is
  // null because none was chosen, and silence_timeout_ms is 0 under the default settings.
  EXPECT_EQ(scenario.requests()[0].second,
            R"({"blocksize":256,"command":"start","device":null,"max_seconds":90,"output":)" +
                json(testing::path_text(capture)).dump() + R"(,"samplerate":16000,"silence_timeout_ms":0})");
  ASSERT_TRUE(app.active().has_value());
  EXPECT_EQ(app.active()->mode, CaptureMode::hold_to_talk);

  // The 2500 ms advanced here becomes the history entry's duration_ms.
  app.shell->clock.advance(2500ms);
  press(app, hold_to_talk_hotkey, ShortcutState::released);
  ASSERT_TRUE(eventually([&] { return history_size(app) == 1; }));

  const auto done = app.snapshot();
  EXPECT_EQ(done.status, RecordingState::idle);
  EXPECT_EQ(done.status_message, pasted);
  EXPECT_EQ(done.transcript_history[0].mode, CaptureMode::hold_to_talk);
  EXPECT_EQ(done.transcript_history[0].duration_ms, 2500U);
  EXPECT_EQ(done.transcript_history[0].transcript, "hello world.");
  EXPECT_TRUE(done.transcript_history[0].inserted);
  // The final message can arrive after the history entry, so the count is awaited on its own.
  EXPECT_TRUE(eventually([&] { return app.sent_messages().size() == 3; }));
  EXPECT_EQ(app.sent_messages(), (std::vector<std::string>{recording.status_message, transcribing_message, pasted}));
  EXPECT_EQ(app.shell->tones.tones(), (std::vector<Tone>{start_tone, stop_tone}));
  // After the paste, the clipboard holds the user's earlier text again.
  EXPECT_EQ(app.shell->clipboard.text, "the user's text");
  EXPECT_FALSE(std::filesystem::exists(capture));
}

TEST(CaptureFlow, ToggleCaptureEndsOnSilenceWithTheSettingsItWasStartedWith) {
  // After two status polls the daemon reports a silence stop, which gives the four requests
  // checked below: a start, two polls and a stop.
  const FixtureScenario scenario("toggle-silence", normal_daemon({{"auto_stop_after_polls", 2}}));
  CaptureApp app("toggle-silence");
  app.change_settings([](core::Settings& s) {
    s.microphone_device_index = 3;
    s.silence_timeout_ms = 2500;
    s.play_sounds = false;
  });

  press(app, toggle_hotkey);
  // A toggle capture ignores the release of its own hotkey.
  press(app, toggle_hotkey, ShortcutState::released);  // does nothing
  ASSERT_TRUE(eventually([&] { return history_size(app) == 1; }));

  const auto done = app.snapshot();
  EXPECT_EQ(done.status_message, "Silence auto-stop finished transcription and pasted it into the active app.");
  EXPECT_EQ(done.transcript_history[0].mode, CaptureMode::toggle);
  EXPECT_TRUE(app.shell->tones.tones().empty());
  const auto requests = scenario.requests();
  ASSERT_EQ(requests.size(), 4U);
  const auto start = json::parse(requests[0].second);
  // The device index from the settings is sent as the string "3".
  EXPECT_EQ(start.at("device"), "3");
  EXPECT_EQ(start.at("silence_timeout_ms"), 2500);
  EXPECT_TRUE(start.at("output").get<std::string>().ends_with("-toggle.wav"));
  EXPECT_EQ(requests[1].second, R"({"command":"status"})");
  EXPECT_EQ(requests[2].second, R"({"command":"status"})");
  EXPECT_EQ(requests[3].second, R"({"command":"stop"})");
}

TEST(CaptureFlow, ASecondTogglePressFinishesTheCapture) {
  const FixtureScenario scenario("toggle-twice", watched_daemon());
  CaptureApp app("toggle-twice");
  press(app, toggle_hotkey);
  // A second later the second press finishes the capture. The long clip from watched_daemon keeps
  // this capture clear of the too-early rule.
  app.shell->clock.advance(1000ms);
  press(app, toggle_hotkey);
  ASSERT_TRUE(eventually([&] { return history_size(app) == 1; }));
  EXPECT_EQ(app.snapshot().status_message, pasted);
  EXPECT_EQ(app.snapshot().transcript_history[0].mode, CaptureMode::toggle);
}

TEST(CaptureFlow, AHoldPressDuringAToggleCaptureLeavesItAndTheReleaseFinishesIt) {
  const FixtureScenario scenario("hold-during-toggle", watched_daemon());
  CaptureApp app("hold-during-toggle");
  press(app, toggle_hotkey);

  // A hold press during a toggle capture only saves "already active". It is not sent, so the sent
  // count stays at one.
  press(app, hold_to_talk_hotkey);
  EXPECT_EQ(app.snapshot().status, RecordingState::recording);
  EXPECT_EQ(app.snapshot().status_message, "Recording is already active.");
  EXPECT_EQ(app.saved().at("status_message"), "Recording is already active.");
  EXPECT_EQ(app.sent_messages().size(), 1U);
  ASSERT_TRUE(app.active().has_value());
  EXPECT_EQ(app.active()->mode, CaptureMode::toggle);

  // A hold release, however, does finish the running toggle capture.
  press(app, hold_to_talk_hotkey, ShortcutState::released);
  ASSERT_TRUE(eventually([&] { return history_size(app) == 1; }));
  EXPECT_EQ(app.snapshot().transcript_history[0].mode, CaptureMode::toggle);
}

TEST(CaptureFlow, ATogglePressFinishesAHeldCaptureAndTheLaterReleaseFindsNone) {
  const FixtureScenario scenario("toggle-during-hold", normal_daemon());
  CaptureApp app("toggle-during-hold");
  press(app, hold_to_talk_hotkey);
  press(app, toggle_hotkey);
  ASSERT_TRUE(eventually([&] { return history_size(app) == 1; }));
  ASSERT_TRUE(eventually([&] { return app.sent_messages().size() == 3; }));
  EXPECT_EQ(app.snapshot().transcript_history[0].mode, CaptureMode::hold_to_talk);

  // The hold capture was already finished by the toggle press. Its later release only saves the
  // no-recording message and sends nothing.
  press(app, hold_to_talk_hotkey, ShortcutState::released);
  ASSERT_TRUE(eventually([&] { return app.snapshot().status_message == no_active_recording_message; }));
  EXPECT_EQ(app.sent_messages().size(), 3U);
  EXPECT_EQ(history_size(app), 1U);
}

TEST(CaptureFlow, ATogglePressRacingTheWatcherFinishesTheCaptureOnce) {
  // The watcher's poll that reports the silence stop is answered only after
  // the second press has found the capture running, so the press's finish and
  // the watcher's both go for it.
  const auto gate = testing::scenario_dir("scenarios") / "toggle-race.gate";
  // Removing the gate first keeps a gate left by an earlier run from letting the poll answer at
  // once.
  std::filesystem::remove(gate);
  struct OpenGate {
    std::filesystem::path path;
    // Opening the gate again in the destructor frees a poll that is still waiting even when an
    // assertion ends the test early.
    ~OpenGate() { std::ofstream{path}; }
  } const open_gate{gate};
  const FixtureScenario scenario("toggle-race",
                                  normal_daemon({{"auto_stop_after_polls", 1}, {"status_gate", gate.string()}}));
  CaptureApp app("toggle-race");
  press(app, toggle_hotkey);
  // The start and one poll have reached the daemon, and that poll's answer waits for the gate.
  ASSERT_TRUE(eventually([&] { return scenario.requests().size() == 2; }));  // the start, then the poll
  press(app, toggle_hotkey);
  // The gate opens only after the second press has found the capture running.
  std::ofstream{gate};
  ASSERT_TRUE(eventually([&] { return history_size(app) == 1; }));
  ASSERT_TRUE(eventually([&] { return app.sent_messages().size() == 3; }));
  // Whichever came second found no capture: saved, never sent.
  std::size_t stops = 0;
  // Only one of the two finishes may send a stop to the daemon.
  for (const auto& [run, line] : scenario.requests()) {
    stops += line == R"({"command":"stop"})" ? 1 : 0;
  }
  EXPECT_EQ(stops, 1U);
  EXPECT_EQ(app.sent_messages().size(), 3U);
  EXPECT_EQ(history_size(app), 1U);
}

TEST(CaptureFlow, BackToBackCapturesAreEachStoppedBeforeTheNextStarts) {
  constexpr int cycles = 200;
  // Every paste's waits move the fake clock on, and on a loaded machine many
  // earlier pastes go by while one finish waits for its stop: its session,
  // read off that clock, can grow by the waits of every paste of the run. A
  // clip longer than all of them keeps each capture clear of the too-early rule.
  const auto all_paste_waits = cycles * (paste_keys_delay + restore_delay);
  // At 16 kHz one millisecond is 16 samples, so the clip lasts as many ms as all the paste waits
  // of the run added together.
  const int clip_samples = 16 * static_cast<int>(all_paste_waits.count());
  const FixtureScenario scenario("back-to-back", normal_daemon({{"wav", {{"rate", 16000}, {"samples", clip_samples}}}}));
  CaptureApp app("back-to-back");
  app.change_settings([](core::Settings& s) { s.play_sounds = false; });
  for (int cycle = 0; cycle < cycles; ++cycle) {
    // Seconds and ms come from the cycle number, so each of the 200 captures gets its own file
    // name.
    app.shell->clock.set_local({2026, 3, 14, 9, 26, cycle / 1000, cycle % 1000});  // a file of its own
    press(app, hold_to_talk_hotkey);
    ASSERT_TRUE(app.active().has_value()) << cycle;
    // The next press comes the moment the release has been handled: the
    // finish has taken its capture by then, however slow its thread is.
    press(app, hold_to_talk_hotkey, ShortcutState::released);
  }
  // The finishes lag the presses by as much as the machine is slow.
  const auto unexpected_messages = [&] {
    std::string text;
    for (const auto& message : app.sent_messages()) {
      if (message != "Hold-to-talk recording is live. Release the hotkey to transcribe." &&
          message != transcribing_message && message != pasted) {
        text += "\n" + message;
      }
    }
    return text;
  };
  // The second lambda reports progress, which is how far the history has grown so far.
  ASSERT_TRUE(eventually_advancing([&] { return history_size(app) == cycles; }, [&] { return history_size(app); }))
      << history_size(app) << " entries; other messages:" << unexpected_messages();
  // Each cycle sends three events: recording live, transcribing, and pasted.
  ASSERT_TRUE(eventually_advancing([&] { return app.shell->events().size() == 3 * cycles; },
                                   [&] { return app.shell->events().size(); }));
  // The finishes overlap the later captures, so only the counts are fixed.
  const auto messages = app.sent_messages();
  const std::vector<std::string> steps{"Hold-to-talk recording is live. Release the hotkey to transcribe.",
                                       transcribing_message, pasted};
  for (const auto& step : steps) {
    EXPECT_EQ(std::count(messages.begin(), messages.end(), step), cycles) << step;
  }
  EXPECT_EQ(history_size(app), static_cast<std::size_t>(cycles));
  // Every start reached the daemon after the stop of the capture before it.
  const auto requests = scenario.requests();
  ASSERT_EQ(requests.size(), 2U * cycles);
  // Starts and stops must alternate strictly, which shows that no start overtook the stop of the
  // capture before it.
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(json::parse(requests[i].second).at("command"), i % 2 == 0 ? "start" : "stop") << i;
  }
}

TEST(CaptureFlow, ABeginThatCannotStartTheDaemonChangesNothing) {
  // The fixture daemon exits before it reports ready, so the begin fails.
  const FixtureScenario scenario("begin-fails", normal_daemon({{"exit_before_ready", 1}}));
  CaptureApp app("begin-fails");
  const auto before = app.snapshot();

  ::testing::internal::CaptureStderr();
  press(app, hold_to_talk_hotkey);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "global shortcut handling failed: recorder daemon exited before reporting ready state\n");
  // The failed begin is reported on stderr only. State, tones and events are all as they were
  // before.
  EXPECT_EQ(app.snapshot(), before);
  EXPECT_FALSE(app.active().has_value());
  EXPECT_TRUE(app.shell->tones.tones().empty());
  EXPECT_TRUE(app.shell->events().empty());

  // The release finds no capture, saves the no-recording message and sends nothing.
  press(app, hold_to_talk_hotkey, ShortcutState::released);
  ASSERT_TRUE(eventually([&] { return app.snapshot().status_message == no_active_recording_message; }));
  EXPECT_TRUE(app.shell->events().empty());
}

TEST(CaptureFlow, APoisonedLockIsReportedAndChangesNothing) {
  CaptureApp app("poisoned");
  try {
    // Throwing while the slot's lock is held leaves that lock poisoned for every later press.
    auto slot = app.state->active_recording.lock();
    throw std::runtime_error("failure while holding the capture");
  } catch (const std::runtime_error&) {
  }
  ::testing::internal::CaptureStderr();
  // The poisoned lock makes this press fail with one stderr line, and the state stays idle.
  press(app, toggle_hotkey);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "global shortcut handling failed: poisoned lock: another task failed inside\n");
  EXPECT_EQ(app.snapshot().status, RecordingState::idle);
}

} // namespace
} // namespace vantelo::dictation
