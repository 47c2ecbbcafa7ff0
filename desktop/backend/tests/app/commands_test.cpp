/*
 * Tests the command dispatcher against a fake shell. Each test starts from a freshly loaded
 * AppState in its own data folder, registered with the app's state registry, and sends a command
 * name plus JSON arguments through dispatch_command. The reply is caught by a callback. Results
 * are checked against the snapshot JSON writer and reader, against get_app_snapshot and against
 * the state file on disk, so every command is tied to both the in-memory and the saved state. The
 * fixture must set the data folder and clock before loading, and the load must succeed before any
 * command is sent.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "core/snapshot_json.hpp"
#include "core/state_file.hpp"
#include "core_test_support.hpp"
#include "platform/testing/fake_shell.hpp"
#include "../support/system_error_texts.hpp"

namespace {

using namespace vantelo::app;
using namespace vantelo::core;
using vantelo::core::testing::fresh_test_dir;
using vantelo::core::testing::read_file;
using vantelo::platform::CommandReply;
using vantelo::platform::CommandRequest;
using vantelo::platform::testing::make_fake_app;

// handled is dispatch_command's return value; reply stays empty when the callback never ran, which
// is how an unhandled name shows.
struct Outcome {
  bool handled = false;
  std::optional<CommandReply> reply;
};

class Commands : public ::testing::Test {
protected:
  // The data folder and local clock are set before the load so the state file path and the demo
  // transcript's timestamp, 2026-03-04 05:06:07, come from them; without manage the commands would
  // answer that the state is not managed.
  void SetUp() override {
    shell->data_dir = fresh_test_dir();
    shell->clock.set_local({2026, 3, 4, 5, 6, 7, 0});
    auto loaded = load_app_state<AppState>(app);
    ASSERT_TRUE(loaded) << loaded.error();
    state = *loaded;
    ASSERT_TRUE(app.state_registry().manage(state));
  }

  // The callback fills outcome.reply by reference, and the tests read it after dispatch_command
  // returns, so they expect the reply to have been sent by then.
  Outcome call(const std::string& name, nlohmann::json arguments = nlohmann::json::object()) {
    Outcome outcome;
    CommandRequest request(name, std::move(arguments), [&](CommandReply reply) { outcome.reply = std::move(reply); });
    outcome.handled = dispatch_command(app, request);
    return outcome;
  }

  // Returns "<no error>" both for a missing reply and for a successful one, so a comparison with
  // an expected message fails visibly instead of dereferencing nothing.
  std::string error_of(const std::string& name, nlohmann::json arguments) {
    const Outcome outcome = call(name, std::move(arguments));
    EXPECT_TRUE(outcome.handled);
    if (!outcome.reply || outcome.reply->success) {
      return "<no error>";
    }
    return outcome.reply->body;
  }

  // On a missing or failed reply this records a failure and returns a default snapshot so the test
  // can go on; otherwise the body is parsed back with the snapshot reader.
  AppSnapshot snapshot_of(const Outcome& outcome) {
    EXPECT_TRUE(outcome.handled);
    if (!outcome.reply || !outcome.reply->success) {
      ADD_FAILURE() << (outcome.reply ? outcome.reply->body : "no reply");
      return {};
    }
    return *read_app_snapshot_json(outcome.reply->body);
  }

  // Members initialise in declaration order, so fake must come before the shell and app references
  // that point into it.
  std::pair<std::shared_ptr<vantelo::platform::testing::FakeShell>, vantelo::platform::AppHandle> fake = make_fake_app();
  std::shared_ptr<vantelo::platform::testing::FakeShell>& shell = fake.first;
  vantelo::platform::AppHandle& app = fake.second;
  std::shared_ptr<AppState> state;
};

// Matching is exact: a difference in case, a trailing space, an extra character or an empty name
// leaves the request unhandled and unanswered.
TEST_F(Commands, OnlyExactNamesAreHandled) {
  for (const char* name : {"Get_app_snapshot", "get_app_snapshot ", "get_app_snapshotx", "save_setting", "",
                           "SAVE_SETTINGS", "append_demo_transcripT"}) {
    const Outcome outcome = call(name);
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_FALSE(outcome.reply) << name;
  }
  const Outcome outcome = call("get_app_snapshot");
  ASSERT_TRUE(outcome.reply && outcome.reply->success);
  // A handled get_app_snapshot answers with exactly the writer's text for the current snapshot.
  EXPECT_EQ(outcome.reply->body, write_app_snapshot_json(*get_app_snapshot(*state)));
}

// other_app has no AppState managed, yet dispatch still reports the request as handled and answers
// with an error naming the field `state` and the command.
TEST_F(Commands, StateNotRegisteredNamesTheParameterAndCommand) {
  auto [other_shell, other_app] = make_fake_app();
  for (const char* name : {"get_app_snapshot", "set_recording_state"}) {
    Outcome outcome;
    CommandRequest request(name, nlohmann::json::object(), [&](CommandReply reply) { outcome.reply = reply; });
    EXPECT_TRUE(dispatch_command(other_app, request));
    ASSERT_TRUE(outcome.reply);
    EXPECT_FALSE(outcome.reply->success);
    EXPECT_EQ(outcome.reply->body, "state not managed for field `state` on command `" + std::string(name) +
                                       "`. You must call `.manage()` before using this command");
  }
}

// Covers missing keys, a wrong container, a negative index, an over-long positional array, variant
// names with the wrong case or unknown, a null status, and malformed mode maps; each must fail
// before anything is changed or saved.
TEST_F(Commands, ArgumentErrorsChangeNothing) {
  const std::string before = read_file(state->state_file_path);
  const std::vector<std::tuple<std::string, nlohmann::json, std::string>> cases = {
      {"save_settings", nlohmann::json::object(),
       "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
      {"save_settings", nlohmann::json::array(),
       "invalid args `settings` for command `save_settings`: command save_settings missing required key settings"},
      {"save_settings", {{"settings", {{"microphone_device_index", -1}}}},
       "invalid args `settings` for command `save_settings`: invalid value: integer `-1`, expected u32"},
      {"save_settings", {{"settings", nlohmann::json::parse("[\"a\",\"b\",1,true,true,true,\"e\",\"m\",null,\"s\","
                                                           "\"c\",\"i\",5,\"en\",\"light\",\"\",\"x\"]")}},
       "invalid args `settings` for command `save_settings`: invalid length 17, expected fewer elements in array"},
      {"set_recording_state", {{"status", "Recording"}},
       "invalid args `status` for command `set_recording_state`: unknown variant `Recording`, expected one of "
       "`idle`, `recording`, `transcribing`, `error`"},
      {"set_recording_state", {{"status", "paused"}},
       "invalid args `status` for command `set_recording_state`: unknown variant `paused`, expected one of "
       "`idle`, `recording`, `transcribing`, `error`"},
      {"set_recording_state", {{"state", "idle"}},
       "invalid args `status` for command `set_recording_state`: command set_recording_state missing required key "
       "status"},
      {"set_recording_state", {{"status", nullptr}},
       "invalid args `status` for command `set_recording_state`: invalid type: null, expected string or map"},
      {"append_demo_transcript", {{"mode", {{"toggle", true}}}},
       "invalid args `mode` for command `append_demo_transcript`: invalid type: boolean `true`, expected unit"},
      {"append_demo_transcript", {{"mode", nlohmann::json::object()}},
       "invalid args `mode` for command `append_demo_transcript`: invalid value: map, expected map with a single key"},
  };
  // Taken before any command runs, so the final comparison shows that no rejected call touched
  // memory.
  const AppSnapshot unchanged = *get_app_snapshot(*state);
  for (const auto& [name, arguments, message] : cases) {
    EXPECT_EQ(error_of(name, arguments), message) << arguments.dump();
  }
  EXPECT_EQ(*get_app_snapshot(*state), unchanged);
  // The file must be byte for byte what it was before, so a rejected call must not write it again
  // either.
  EXPECT_EQ(read_file(state->state_file_path), before);
}

// The status and a transcript are set first so the test can show that a settings save leaves both
// alone.
TEST_F(Commands, SaveSettingsKeepsTheHotKeysAndDefaultsMissingKeys) {
  ASSERT_TRUE(set_recording_state(*state, RecordingState::error));
  ASSERT_TRUE(append_demo_transcript(*state, CaptureMode::toggle, shell->clock));
  const AppSnapshot before = *get_app_snapshot(*state);

  const AppSnapshot changed = snapshot_of(call(
      "save_settings", {{"settings",
                         {{"hold_to_talk_hotkey", "F8"}, {"silence_timeout_ms", 0}, {"language", "de"},
                          {"microphone_device_index", 2}, {"phrase_hints", "  Ornby "}, {"unknown", {1, 2}}}}}));
  // Only language, device index and phrase hints (trimmed from "  Ornby " to "Ornby") differ from
  // the defaults; the hold-to-talk key "F8" and the unknown key leave no trace, and the timeout of
  // 0 ends up at the default value.
  Settings expected = make_default_settings();
  expected.language = "de";
  expected.microphone_device_index = 2;
  expected.phrase_hints = "Ornby";
  EXPECT_EQ(changed.settings, expected);
  EXPECT_EQ(changed.status, before.status);
  EXPECT_EQ(changed.status_message, before.status_message);
  EXPECT_EQ(changed.transcript_history, before.transcript_history);
  // The save writes the pretty JSON of the same snapshot the reply returns.
  EXPECT_EQ(read_file(state->state_file_path), write_app_snapshot_json_pretty(changed));

  // A missing key means its default, not its current value.
  const AppSnapshot reset = snapshot_of(call("save_settings", {{"settings", nlohmann::json::object()}}));
  EXPECT_EQ(reset.settings, make_default_settings());
  EXPECT_TRUE(shell->events().empty());
}

// The status is given either as a bare string or as a map with one key and a null value; both
// forms are accepted.
TEST_F(Commands, SetRecordingStateShowsTheFixedMessages) {
  const std::vector<std::pair<nlohmann::json, std::string>> cases = {
      {"recording", "Recording locally. Release or toggle off to stop."},
      {{{"transcribing", nullptr}}, "Transcribing locally and preparing insertion."},
      {"error", "An error blocked the capture pipeline."},
      {"idle", "Idle and ready for local dictation."},
  };
  for (const auto& [status, message] : cases) {
    const AppSnapshot snapshot = snapshot_of(call("set_recording_state", {{"status", status}}));
    // A map form is expected to read back as "transcribing", its only key.
    EXPECT_EQ(recording_state_name(snapshot.status), status.is_string() ? status.get<std::string>() : "transcribing");
    EXPECT_EQ(snapshot.status_message, message);
    // Each call is saved at once: the file parsed back equals the reply's snapshot.
    EXPECT_EQ(*read_app_snapshot_json(read_file(state->state_file_path)), snapshot);
  }
  EXPECT_TRUE(shell->events().empty());
}

// The first call gives the mode as a string and the second as a one-key map; both select a fixed
// text for the mode.
TEST_F(Commands, AppendDemoTranscriptAddsTheModesText) {
  const AppSnapshot first = snapshot_of(call("append_demo_transcript", {{"mode", "toggle"}}));
  const AppSnapshot second = snapshot_of(call("append_demo_transcript", {{"mode", {{"hold_to_talk", nullptr}}}}));
  ASSERT_EQ(first.transcript_history.size(), 1U);
  // The id counts from entry-1, and the timestamp is the fixture clock's local time.
  EXPECT_EQ(first.transcript_history[0],
            (TranscriptEntry{"entry-1", "2026-03-04 05:06:07", CaptureMode::toggle, 5300,
                             "Keep the app free, local, and reliable before adding higher-level rewriting features.",
                             true}));
  ASSERT_EQ(second.transcript_history.size(), 2U);
  // The newest entry comes first, so after the second call index 0 is entry-2.
  EXPECT_EQ(second.transcript_history[0].id, "entry-2");
  EXPECT_EQ(second.transcript_history[0].transcript,
            "Send the next build status update and keep the local dictation workflow focused on speed.");
  // Appending a transcript leaves the status message as it was.
  EXPECT_EQ(second.status_message, first.status_message);
  EXPECT_TRUE(shell->events().empty());
}

TEST_F(Commands, FailedSaveAnswersWithTheIoTextAndKeepsTheChange) {
  // A folder in place of the state file: the replacing rename fails.
  std::filesystem::remove(state->state_file_path);
  // The expected text differs by platform, so system_error_text picks between the POSIX message
  // and the Win32 access-denied code.
  std::filesystem::create_directories(state->state_file_path);
  EXPECT_EQ(error_of("set_recording_state", {{"status", "transcribing"}}), 
            vantelo::testing::system_error_text("Is a directory (os error 21)", vantelo::testing::win32::access_denied));
  // The failed save does not roll back: memory keeps the new status.
  const AppSnapshot after = snapshot_of(call("get_app_snapshot"));
  EXPECT_EQ(after.status, RecordingState::transcribing);
  // Only the folder named state.json remains, so the failed replace leaves no temporary file
  // behind.
  EXPECT_EQ(vantelo::core::testing::names_in(state->state_file_path.parent_path()), std::set<std::string>{"state.json"});
}

TEST_F(Commands, PoisonedSnapshotIsTheReply) {
  // The guard is destroyed while the exception unwinds, which leaves the snapshot lock poisoned
  // for every later command.
  try {
    auto guard = state->snapshot.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  // Reads, settings saves and transcript appends all answer with the same poisoned-lock text
  // instead of touching the state.
  EXPECT_EQ(error_of("get_app_snapshot", {}), "poisoned lock: another task failed inside");
  EXPECT_EQ(error_of("save_settings", {{"settings", nlohmann::json::object()}}),
            "poisoned lock: another task failed inside");
  EXPECT_EQ(error_of("append_demo_transcript", {{"mode", "toggle"}}), "poisoned lock: another task failed inside");
}

} // namespace
