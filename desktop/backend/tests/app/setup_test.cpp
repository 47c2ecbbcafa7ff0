/*
 * Tests set_up_app_with, the start-up sequence, with a fake shell and fake outside steps: stale
 * capture cleanup, recorder daemon start and the shortcut handler. Each step records its name, so
 * the tests can check the order: cleanup runs first, and the daemon starts only after the state
 * file loads. They check the start-up status and its message, built from notes joined by " | ",
 * and that the state is saved as pretty JSON at quillet/state.json. They also cover hot key
 * registration and refusals, a state-file read handed over from a prefetch, the first snapshot
 * reply, and poisoned locks. Cases that need separate starts each use a fresh fake app in a
 * numbered subfolder of the fixture's data folder.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "app/state_file_prefetch.hpp"
#include "core/snapshot_json.hpp"
#include "core_test_support.hpp"
#include "dictation/project_paths.hpp"
#include "platform/child_process.hpp"
#include "platform/result.hpp"
#include "platform/testing/fake_shell.hpp"
#include "../support/system_error_texts.hpp"

namespace {

using namespace vantelo::app;
using namespace vantelo::core;
using vantelo::core::testing::fresh_test_dir;
using vantelo::core::testing::read_file;
using vantelo::core::testing::write_file;
using vantelo::dictation::LineReader;
using vantelo::dictation::RecorderDaemon;
using vantelo::platform::PipedChild;
using vantelo::platform::testing::make_fake_app;

// Each refused hot key's note is its prefix followed by the shell's reason, for example "held
// elsewhere".
const std::string hold_note_prefix = "Hold-to-talk shortcut Ctrl+Alt+Backspace is unavailable: ";
const std::string toggle_note_prefix = "Toggle shortcut Ctrl+Alt+Space is unavailable: ";

// A child that lives until its input ends.
std::vector<std::string> long_lived_child() {
#ifdef _WIN32
  // The fixture interpreter's daemon: Windows has no cat.
  return {vantelo::platform::path_argument(*vantelo::dictation::resolve_python_path()),
          vantelo::platform::path_argument(*vantelo::dictation::resolve_worker_script_path()), "recorder-daemon"};
#else
  // cat runs until its input is closed, so the daemon child stays alive for as long as the test
  // holds it.
  return {"/bin/cat"};
#endif
}

// Fakes of the outside steps; each records that it ran.
struct Outside {
  // What the cleanup step returns: a count of removed files, or an error.
  vantelo::Result<std::uint64_t> cleaned = 0;
  // When false, the daemon step fails with "worker runtime missing" instead of spawning a child.
  bool daemon_starts = true;
  // Step names in the order they ran: "clean", "daemon" or "shortcut".
  std::vector<std::string> calls;

  // The lambdas capture this, so the Outside must outlive the returned parts and every call the
  // set-up makes through them.
  StartupParts parts() {
    return StartupParts{
        .clean_stale_captures =
            [this] {
              calls.push_back("clean");
              return cleaned;
            },
        .start_recorder_daemon = [this]() -> vantelo::Result<RecorderDaemon> {
          calls.push_back("daemon");
          if (!daemon_starts) {
            return std::unexpected(std::string("worker runtime missing"));
          }
          auto child = TRY(PipedChild::spawn(long_lived_child()));
          return RecorderDaemon{std::move(child), LineReader()};
        },
        .shortcut_handler = [this](const vantelo::platform::AppHandle&, const vantelo::platform::Hotkey&,
                                   vantelo::platform::ShortcutState) { calls.push_back("shortcut"); },
    };
  }
};

class SetUpApp : public ::testing::Test {
protected:
  // path is where the set-up is expected to read and write the state file.
  void SetUp() override {
    shell->data_dir = fresh_test_dir();
    path = *shell->data_dir / "quillet" / "state.json";
  }
  void refuse(const vantelo::platform::Hotkey& key, std::string reason) {
    shell->hotkeys.refusals.emplace_back(key, std::move(reason));
  }
  // Dereferences the registered state without a check, so it is only valid after a successful
  // set-up.
  AppSnapshot snapshot() { return *get_app_snapshot(*app.try_state<AppState>()); }

  std::pair<std::shared_ptr<vantelo::platform::testing::FakeShell>, vantelo::platform::AppHandle> fake = make_fake_app();
  std::shared_ptr<vantelo::platform::testing::FakeShell>& shell = fake.first;
  vantelo::platform::AppHandle& app = fake.second;
  std::filesystem::path path;
  Outside outside;
};

// With no state file, the first start cleans, starts the daemon, saves an idle state, and
// registers the hold-to-talk key before the toggle key.
TEST_F(SetUpApp, FirstStartIsIdleWithTheDaemonAndBothKeys) {
  ASSERT_TRUE(set_up_app_with(app, outside.parts()));
  EXPECT_EQ(outside.calls, (std::vector<std::string>{"clean", "daemon"}));
  const AppSnapshot state = snapshot();
  EXPECT_EQ(state.status, RecordingState::idle);
  EXPECT_EQ(state.status_message, "Idle and ready for local dictation.");
  EXPECT_EQ(read_file(path), write_app_snapshot_json_pretty(state));
  EXPECT_TRUE((**app.try_state<AppState>()->recorder_daemon.lock()).has_value());
  // The hot keys and the capture threads find the dictation part of that same state.
  EXPECT_EQ(app.try_state<vantelo::dictation::DictationState>().get(),
            static_cast<vantelo::dictation::DictationState*>(app.try_state<AppState>().get()));
  EXPECT_EQ(&app.try_state<vantelo::dictation::DictationState>()->store,
            static_cast<SnapshotStore*>(app.try_state<AppState>().get()));
  EXPECT_EQ(shell->hotkeys.registered, (std::vector{hold_to_talk_hotkey, toggle_hotkey}));
  ASSERT_TRUE(shell->handler);
  // The handler the shell holds forwards key presses to the shortcut_handler part.
  shell->handler(app, toggle_hotkey, vantelo::platform::ShortcutState::pressed);
  EXPECT_EQ(outside.calls.back(), "shortcut");
  EXPECT_TRUE(shell->events().empty());
}

// One start-up case: the outside results and refusals it is given, and the status and message the
// set-up is expected to derive from them.
struct Combination {
  vantelo::Result<std::uint64_t> cleaned;
  bool daemon_starts;
  bool hold_refused;
  bool toggle_refused;
  RecordingState status;
  std::string message;
};

// The message joins notes with " | " in this order: cleanup count, daemon warmup, hold key, toggle
// key. A cleanup error or a count of 0 adds no note, and a message with no notes falls back to the
// idle text. Only a hot key refusal makes the status error. In the last case, 1 cleaned file, a
// failed daemon and a refused toggle key give three notes and the error status.
TEST_F(SetUpApp, StatusCombinations) {
  const std::string warmup = "Recorder daemon warmup failed during startup: worker runtime missing";
  const std::vector<Combination> cases = {
      {2, true, false, false, RecordingState::idle, "Cleaned up 2 stale runtime capture file(s) at startup."},
      {std::unexpected(std::string("denied")), true, false, false, RecordingState::idle,
       "Idle and ready for local dictation."},
      {0, false, false, false, RecordingState::idle, warmup},
      {0, true, true, true, RecordingState::error, hold_note_prefix + "held elsewhere | " + toggle_note_prefix + "taken"},
      {0, true, true, false, RecordingState::error, hold_note_prefix + "held elsewhere"},
      {1, false, false, true, RecordingState::error,
       "Cleaned up 1 stale runtime capture file(s) at startup. | " + warmup + " | " + toggle_note_prefix + "taken"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Combination& c = cases[i];
    auto [case_shell, case_app] = make_fake_app();
    // Each case needs its own folder so one case's saved file cannot feed the next.
    case_shell->data_dir = *shell->data_dir / std::to_string(i);
    // An earlier run's status is replaced.
    write_file(*case_shell->data_dir / "quillet" / "state.json",
               "{\"status\":\"transcribing\",\"status_message\":\"old\"}");
    if (c.hold_refused) {
      case_shell->hotkeys.refusals.emplace_back(hold_to_talk_hotkey, "held elsewhere");
    }
    if (c.toggle_refused) {
      case_shell->hotkeys.refusals.emplace_back(toggle_hotkey, "taken");
    }
    Outside parts;
    parts.cleaned = c.cleaned;
    parts.daemon_starts = c.daemon_starts;
    ASSERT_TRUE(set_up_app_with(case_app, parts.parts())) << i;

    const auto state = case_app.try_state<AppState>();
    const AppSnapshot snapshot = *get_app_snapshot(*state);
    EXPECT_EQ(snapshot.status, c.status) << i;
    EXPECT_EQ(snapshot.status_message, c.message) << i;
    // A refused key still keeps its default text in the settings.
    EXPECT_EQ(snapshot.settings.hold_to_talk_hotkey, "Ctrl+Alt+Backspace");
    EXPECT_EQ(snapshot.settings.toggle_hotkey, "Ctrl+Alt+Space");
    EXPECT_EQ(read_file(state->state_file_path), write_app_snapshot_json_pretty(snapshot)) << i;
    // The daemon slot holds a running daemon only when its start succeeded; a failed start still
    // lets the set-up succeed.
    EXPECT_EQ((**state->recorder_daemon.lock()).has_value(), c.daemon_starts) << i;
    EXPECT_TRUE(case_shell->events().empty());
  }
}

TEST_F(SetUpApp, LoadFailureStopsBeforeTheDaemonAndKeys) {
  // The truncated JSON fails the parse. Cleanup has already run, but the daemon never starts, no
  // state is registered, no key handler is set, and the file stays as it was.
  write_file(path, "{\"status\":");
  auto result = set_up_app_with(app, outside.parts());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "EOF while parsing a value at line 1 column 10");
  EXPECT_EQ(outside.calls, (std::vector<std::string>{"clean"}));
  EXPECT_FALSE(app.try_state<AppState>());
  EXPECT_FALSE(shell->handler);
  EXPECT_EQ(read_file(path), "{\"status\":");
}

// The program reads the state file while its shell starts; the set-up takes
// that read, and reads the file itself only when the shell's folder is
// another one.
TEST_F(SetUpApp, TakesTheStateFileReadBeforeIt) {
  // The earlier run left the status at recording, with entry-2 listed before entry-1.
  const std::string earlier_run =
      R"({"status":"recording","status_message":"Recording locally.","transcript_history":[)"
      R"({"id":"entry-2","transcript":"second"},{"id":"entry-1","transcript":"first"}]})";
  const std::string bad = "{\"status\":";
  struct Case {
    const char* what;
    std::string file;
    bool read_elsewhere;                 // the read was of another folder
    std::optional<std::string> error;    // the set-up's, else it succeeds
  };
  const std::vector<Case> cases = {
      {"a status left recording is replaced, the history kept", earlier_run, false, std::nullopt},
      {"a file that cannot be parsed fails the set-up", bad, false, "EOF while parsing a value at line 1 column 10"},
      {"a read of another folder is not used", earlier_run, true, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    auto [case_shell, case_app] = make_fake_app();
    case_shell->data_dir = *shell->data_dir / std::to_string(i);
    const std::filesystem::path file = *case_shell->data_dir / "quillet" / "state.json";
    write_file(file, c.file);
    const std::filesystem::path elsewhere = *shell->data_dir / ("elsewhere-" + std::to_string(i));
    // The other folder holds an unparseable file, so if its read were used the third case would
    // fail; its success shows that read is set aside and the case's own file is read.
    write_file(elsewhere / "quillet" / "state.json", bad);
    Outside outside_parts;
    StartupParts parts = outside_parts.parts();
    auto prefetch = std::make_shared<StateFilePrefetch>(c.read_elsewhere ? elsewhere : *case_shell->data_dir);
    // The lambda holds the prefetch by shared pointer, so the prefetch lives as long as the parts
    // do.
    parts.read_state_file = [prefetch](const vantelo::platform::AppHandle& handle) { return prefetch->take(handle); };

    auto result = set_up_app_with(case_app, parts);
    if (c.error) {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), *c.error) << c.what;
      EXPECT_EQ(outside_parts.calls, (std::vector<std::string>{"clean"})) << c.what;
      EXPECT_FALSE(case_app.try_state<AppState>()) << c.what;
      // A failed parse leaves the file untouched, so the earlier run's data is not overwritten.
      EXPECT_EQ(read_file(file), c.file) << c.what;
      continue;
    }
    ASSERT_TRUE(result) << c.what << ": " << result.error();
    const AppSnapshot state = *get_app_snapshot(*case_app.try_state<AppState>());
    // The earlier recording status is replaced by idle, while the history keeps its order, newest
    // first.
    EXPECT_EQ(state.status, RecordingState::idle) << c.what;
    EXPECT_EQ(state.status_message, "Idle and ready for local dictation.") << c.what;
    ASSERT_EQ(state.transcript_history.size(), 2U) << c.what;
    EXPECT_EQ(state.transcript_history[0].transcript, "second") << c.what;
    EXPECT_EQ(read_file(file), write_app_snapshot_json_pretty(state)) << c.what;
  }
}

#ifndef _WIN32
// The start's one save is the start-up status's: when it fails, the set-up
// still fails with the I/O text. A link to a folder that does not exist reads
// as no file, and its save cannot be written.
TEST_F(SetUpApp, AStartWhoseSaveFailsDoesNotStart) {
  std::filesystem::create_directories(path.parent_path());
  // The link points at a folder that does not exist: the load sees no file, and the start-up save
  // fails with the not-found error.
  std::filesystem::create_symlink("../missing/state.json", path);
  auto result = set_up_app_with(app, outside.parts());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
  // The save neither replaces the link nor creates the missing folder.
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_FALSE(std::filesystem::exists(*shell->data_dir / "missing"));
}
#endif

// The page's first get_app_snapshot is answered with the text the set-up
// prepared, unless the state changed in between; later ones write their own.
TEST_F(SetUpApp, TheFirstSnapshotReplyIsTheStateOfThatMoment) {
  // The file holds one history entry and no status, so the set-up supplies the status.
  write_file(path, R"({"transcript_history":[{"id":"entry-1","transcript":"first"}]})");
  const auto get_snapshot = [](const vantelo::platform::AppHandle& handle) {
    std::optional<vantelo::platform::CommandReply> reply;
    vantelo::platform::CommandRequest request("get_app_snapshot", nlohmann::json::object(),
                                              [&](vantelo::platform::CommandReply answer) { reply = std::move(answer); });
    EXPECT_TRUE(dispatch_command(handle, request));
    EXPECT_TRUE(reply && reply->success);
    return reply ? reply->body : std::string();
  };

  ASSERT_TRUE(set_up_app_with(app, outside.parts()));
  // The first reply is the snapshot text the set-up prepared, equal to the current state.
  EXPECT_EQ(get_snapshot(app), write_app_snapshot_json(snapshot()));
  ASSERT_TRUE(set_recording_state(*app.try_state<AppState>(), RecordingState::transcribing));
  // After a change, the next reply reflects the new status rather than the prepared text.
  EXPECT_EQ(get_snapshot(app), write_app_snapshot_json(snapshot()));

  // A capture that begins before the page first asks.
  auto [other_shell, other_app] = make_fake_app();
  other_shell->data_dir = *shell->data_dir / "other";
  write_file(*other_shell->data_dir / "quillet" / "state.json", read_file(path));
  ASSERT_TRUE(set_up_app_with(other_app, outside.parts()));
  // The status changes before the first request, so the first reply must show recording and still
  // carry the one loaded entry.
  ASSERT_TRUE(set_recording_state(*other_app.try_state<AppState>(), RecordingState::recording));
  const auto first = read_app_snapshot_json(get_snapshot(other_app));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, RecordingState::recording);
  EXPECT_EQ(first->transcript_history.size(), 1U);
}

TEST_F(SetUpApp, HotKeyPluginFailureFailsTheSetUp) {
  // The fake's plugin failure text becomes the set-up's error unchanged.
  shell->plugin_failure = "plugin refused";
  auto result = set_up_app_with(app, outside.parts());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "plugin refused");
}

TEST_F(SetUpApp, AnAlreadyRegisteredStateStaysAndAPoisonedDaemonLockFails) {
  // The state registered beforehand points to another folder, and its daemon lock is poisoned
  // before it is registered.
  auto existing = std::make_shared<AppState>(*shell->data_dir / "elsewhere" / "state.json", make_default_snapshot());
  try {
    auto slot = existing->recorder_daemon.lock();
    throw std::runtime_error("failed holding the daemon");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(app.state_registry().manage(existing));
  // The set-up keeps the registered state instead of replacing it and fails at the poisoned daemon
  // lock; cleanup ran, the daemon step did not.
  auto result = set_up_app_with(app, outside.parts());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(app.try_state<AppState>(), existing);
  EXPECT_EQ(app.try_state<vantelo::dictation::DictationState>().get(),
            static_cast<vantelo::dictation::DictationState*>(existing.get()));
  EXPECT_EQ(outside.calls, (std::vector<std::string>{"clean"}));
}

TEST_F(SetUpApp, ApplyStartupStatusFailures) {
  ASSERT_TRUE(set_up_app_with(app, outside.parts()));
  auto state = app.try_state<AppState>();
  const std::vector<std::string> notes = {"a"};

  // A save that fails leaves the status in memory and reports the I/O text.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);  // the replacing rename fails
  // With one note, the status becomes error and the message is that note, "a", even though the
  // save fails.
  auto unsaved = apply_startup_status(*state, StartupStatus{"Ctrl+Alt+Backspace", "Unavailable", notes});
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error(),
            vantelo::testing::system_error_text("Is a directory (os error 21)", vantelo::testing::win32::access_denied));
  EXPECT_EQ(snapshot().status, RecordingState::error);
  EXPECT_EQ(snapshot().status_message, "a");

  // Poisoning the snapshot lock makes any later apply_startup_status fail before it changes
  // anything.
  try {
    auto guard = state->snapshot.lock();
    throw std::runtime_error("failed holding the snapshot");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(apply_startup_status(*state, StartupStatus{"x", "y", notes}).error(),
            "poisoned lock: another task failed inside");
}

} // namespace
