/*
 * Tests the rules that normalize settings and snapshots, and the state file behind SnapshotStore.
 * A first load writes the defaults, odd files are rewritten normalized, invalid files fail
 * untouched and platform errors pass through as text. Saves replace the file contents whole while
 * keeping its link and permissions. The StateFile fixture points a fake shell's data_dir at a
 * fresh folder, so load_app_state resolves to <dir>/quillet/state.json. POSIX-only cases use
 * another user, FIFOs and links, while a poisoned lock and a throwing save hook drive the failure
 * paths of get_app_snapshot, persist_state, update_snapshot and save_and_emit_snapshot.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/snapshot_event.hpp"
#include "core/snapshot_json.hpp"
#include "core/snapshot_store.hpp"
#include "core/state_file.hpp"
#include "core/unicode_text.hpp"
#include "core_test_support.hpp"
#include "platform/result.hpp"
#include "platform/testing/fake_shell.hpp"
#include "../support/path_text.hpp"
#include "../support/system_error_texts.hpp"
#ifndef _WIN32
#include <sys/stat.h>

#include "../support/child_process_check.hpp"
#endif

namespace {

using namespace vantelo::core;
using vantelo::core::testing::entry_with_id;
using vantelo::core::testing::fresh_test_dir;
using vantelo::core::testing::names_in;
using vantelo::core::testing::read_file;
using vantelo::core::testing::write_file;
using vantelo::platform::testing::make_fake_app;
using vantelo::testing::system_error_text;
namespace win32 = vantelo::testing::win32;

// Blank strings, including a non-ASCII space, and a zero timeout return to their defaults. The
// hotkey F9 and the exact engine name set here are reset as well, although neither is blank.
// microphone_name keeps its padding, whereas phrase_hints is trimmed on both sides, and beam_size
// 1, play_sounds false and device index 0 are kept.
TEST(Normalize, SettingsFallBackToDefaultsOnlyWhenZeroOrBlank) {
  Settings settings = make_default_settings();
  settings.hold_to_talk_hotkey = "F9";
  settings.toggle_hotkey = "";
  settings.silence_timeout_ms = 0;
  settings.beam_size = 1;
  settings.engine_name = "Radid Ozavada Vuzudoz";
  settings.microphone_name = "  USB mic  ";
  settings.active_model = " \t";
  settings.active_device_backend = "\xE3\x80\x80";  // ideographic space
  settings.compute_type = "";
  settings.language = "\n";
  settings.cleanup_mode = " ";
  settings.phrase_hints = "\xC2\xA0 Vantelo, Ornby \n";
  settings.play_sounds = false;
  settings.microphone_device_index = 0;
  normalize_settings(settings);

  Settings expected = make_default_settings();
  expected.beam_size = 1;
  expected.microphone_name = "  USB mic  ";
  expected.phrase_hints = "Vantelo, Ornby";
  expected.play_sounds = false;
  expected.microphone_device_index = 0;
  EXPECT_EQ(settings, expected);

  // Only that exact engine string is replaced: a copy with a leading space, a lowercase copy and
  // another engine name all stay as given.
  for (const char* kept : {" Radid Ozavada Vuzudoz", "radid ozavada vuzudoz", "whisper.cpp"}) {
    Settings other = make_default_settings();
    other.engine_name = kept;
    normalize_settings(other);
    EXPECT_EQ(other.engine_name, kept);
  }
  // beam_size 0 falls back to 5, while a timeout of 1 is kept, so among the numbers only zero
  // triggers the fallback.
  Settings zero_beam = make_default_settings();
  zero_beam.beam_size = 0;
  zero_beam.silence_timeout_ms = 1;
  normalize_settings(zero_beam);
  EXPECT_EQ(zero_beam.beam_size, 5U);
  EXPECT_EQ(zero_beam.silence_timeout_ms, 1U);
}

// product_name "Quillet", empty or blank becomes "Vantelo". The match is exact, so a trailing
// space or lowercase copy is kept. normalize_state also normalizes the settings, so toggle_hotkey
// "x" is reset.
TEST(Normalize, ProductNameAndHistoryIds) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"Quillet", "Vantelo"}, {"", "Vantelo"}, {" \t", "Vantelo"}, {"Quillet ", "Quillet "}, {"quillet", "quillet"},
      {"Mine", "Mine"}};
  for (const auto& [given, result] : names) {
    AppSnapshot snapshot = make_default_snapshot();
    snapshot.product_name = given;
    normalize_state(snapshot);
    EXPECT_EQ(snapshot.product_name, result) << given;
  }

  AppSnapshot snapshot = make_default_snapshot();
  snapshot.settings.toggle_hotkey = "x";
  snapshot.transcript_history = {entry_with_id(""), entry_with_id("entry-3"), entry_with_id(" "),
                                 entry_with_id("custom")};
  normalize_state(snapshot);
  EXPECT_EQ(snapshot.settings.toggle_hotkey, "Ctrl+Alt+Space");
  std::vector<std::string> ids;
  for (const auto& entry : snapshot.transcript_history) {
    ids.push_back(entry.id);
  }
  // A blank id becomes "entry-" plus its 1-based position, so " " in third place becomes entry-3
  // even though entry-3 already exists; non-blank ids stay.
  EXPECT_EQ(ids, (std::vector<std::string>{"entry-1", "entry-3", "entry-3", "custom"}));
}

// Each test gets a fresh folder as the fake shell's data directory, and path is where
// load_app_state is expected to place the file. fake has to be declared before the two references
// bound to its parts, since members are initialized in declaration order.
class StateFile : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fresh_test_dir();
    shell->data_dir = dir;
    path = dir / "quillet" / "state.json";
  }
  std::pair<std::shared_ptr<vantelo::platform::testing::FakeShell>, vantelo::platform::AppHandle> fake = make_fake_app();
  std::shared_ptr<vantelo::platform::testing::FakeShell>& shell = fake.first;
  vantelo::platform::AppHandle& app = fake.second;
  std::filesystem::path dir;
  std::filesystem::path path;
};

// With no file present, the first load writes the pretty defaults with storage_path set to the
// file's path text and leaves no other file in its folder.
TEST_F(StateFile, FirstLoadCreatesTheFileWithTheDefaults) {
  auto state = load_app_state(app);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)->state_file_path, path);
  AppSnapshot expected = make_default_snapshot();
  expected.storage_path = vantelo::testing::path_text(path);
  EXPECT_EQ(get_app_snapshot(**state), expected);
  EXPECT_EQ(read_file(path), write_app_snapshot_json_pretty(expected));
  EXPECT_EQ(names_in(path.parent_path()), std::set<std::string>{"state.json"});
}

// An empty object is filled in and written back. In the odd file, unknown keys, a number beyond
// double range and a 400-digit number are skipped, and the storage_path read from the file is
// replaced by the real path. Status is kept, and the normalized result is what gets written.
TEST_F(StateFile, EmptyObjectAndOddValuesAreRewrittenNormalised) {
  write_file(path, "{}");
  auto empty = load_app_state(app);
  ASSERT_TRUE(empty) << empty.error();
  AppSnapshot expected = make_default_snapshot();
  expected.storage_path = vantelo::testing::path_text(path);
  EXPECT_EQ(read_file(path), write_app_snapshot_json_pretty(expected));

  write_file(path,
             "{\"product_name\":\"Quillet\",\"status\":\"recording\",\"storage_path\":\"/elsewhere\",\"theme\":1,"
             "\"zoom\":1e400,\"serial\":" + std::string(400, '7') + ","
             "\"settings\":{\"hold_to_talk_hotkey\":\"F1\",\"silence_timeout_ms\":0,\"phrase_hints\":\"  hi \"},"
             "\"transcript_history\":[{\"transcript\":\"a\"}]}");
  auto odd = load_app_state(app);
  ASSERT_TRUE(odd) << odd.error();
  const AppSnapshot snapshot = *get_app_snapshot(**odd);
  EXPECT_EQ(snapshot.product_name, "Vantelo");
  EXPECT_EQ(snapshot.status, RecordingState::recording);
  EXPECT_EQ(snapshot.storage_path, vantelo::testing::path_text(path));
  EXPECT_EQ(snapshot.settings.hold_to_talk_hotkey, "Ctrl+Alt+Backspace");
  EXPECT_EQ(snapshot.settings.silence_timeout_ms, 1800U);
  EXPECT_EQ(snapshot.settings.phrase_hints, "hi");
  EXPECT_EQ(snapshot.transcript_history.at(0).id, "entry-1");
  EXPECT_EQ(read_file(path), write_app_snapshot_json_pretty(snapshot));
}

// Broken JSON, an unknown status and invalid UTF-8 fail the load with the reader's text, and the
// file's bytes and modification time stay the same, so a failed load never rewrites it.
TEST_F(StateFile, InvalidFileFailsTheLoadAndStaysUntouched) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"status\": \"idle\",", "EOF while parsing a value at line 1 column 18"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"status\":\"Idle\"}",
       "unknown variant `Idle`, expected one of `idle`, `recording`, `transcribing`, `error` at line 1 column 16"},
      {"{\"product_name\":\"\xFF\"}", "stream did not contain valid UTF-8"},
  };
  for (const auto& [content, message] : cases) {
    write_file(path, content);
    const auto before = std::filesystem::last_write_time(path);
    auto state = load_app_state(app);
    ASSERT_FALSE(state) << content;
    EXPECT_EQ(state.error(), message);
    EXPECT_EQ(read_file(path), content);
    EXPECT_EQ(std::filesystem::last_write_time(path), before);
  }
}

// OS errors reach the caller as text, and system_error_text picks the wording for the platform. A
// missing data dir gives "unknown path".
TEST_F(StateFile, LoadFailsWithThePlatformText) {
  std::filesystem::create_directories(path);  // a folder where the file belongs
  auto folder = load_app_state(app);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), system_error_text("Is a directory (os error 21)", win32::access_denied));

  shell->data_dir.reset();
  auto no_dir = load_app_state(app);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "unknown path");

  write_file(dir / "plain", "x");
  shell->data_dir = dir / "plain";  // the data folder is a file
  auto under_file = load_app_state(app);
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), system_error_text("Not a directory (os error 20)", win32::already_exists));
}

#ifndef _WIN32
// Owners, modes and links as POSIX has them; the Windows layer's own tests
// cover its read-only files.
TEST_F(StateFile, FailedSaveKeepsTheChangeInMemoryAndTheOldFileWhole) {
  // Where the other user can reach it: under a private build tree the way
  // there, not the file, would refuse them.
  const vantelo::testing::ReachableFolder reachable;
  ASSERT_FALSE(reachable.path().empty());
  shell->data_dir = reachable.path();
  path = reachable.path() / "quillet" / "state.json";

  // The first save runs as the current user and must succeed; its bytes are what the later failed
  // saves must leave in place.
  auto state = load_app_state(app);
  ASSERT_TRUE(state);
  auto changed = update_snapshot(**state, [](AppSnapshot& snapshot) { snapshot.status_message = "first"; });
  ASSERT_TRUE(changed);
  const std::string saved = read_file(path);

  // The chown calls and running as another user need root, so the skip comes only after the first
  // save has been checked.
  if (::geteuid() != 0) {
    GTEST_SKIP() << "handing files to another user needs root";
  }
  // The user may not write the file: it stays as it was, although the folder
  // would let a rename replace it.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  const auto user = vantelo::testing::nobody();
  ASSERT_TRUE(user);
  // The folder goes to the other user, who could then create and rename a temporary there, so only
  // the read-only file itself can refuse the save.
  ASSERT_EQ(::chown(path.parent_path().c_str(), user->uid, user->gid), 0);
  // The file is owned first by the other user and then by the current one; in both cases
  // owner_read alone gives the child no write permission.
  for (const uid_t owner : {user->uid, ::geteuid()}) {
    ASSERT_EQ(::chown(path.c_str(), owner, user->gid), 0);
    const std::string failure = vantelo::testing::run_in_child(
        [&]() -> std::string {
          auto failed = update_snapshot(**state, [](AppSnapshot& snapshot) { snapshot.status_message = "second"; });
          if (failed) {
            return "the save of a file we may not write succeeded";
          }
          if (failed.error() != "Permission denied (os error 13)") {
            return "error " + failed.error();
          }
          // A failed save still keeps the updated snapshot in memory.
          return get_app_snapshot(**state)->status_message == "second" ? "" : "the change is gone from memory";
        },
        user);
    EXPECT_EQ(failure, "") << "owner " << owner;
    EXPECT_EQ(read_file(path), saved) << "owner " << owner;
  }
  // The failed saves leave no temporary behind.
  EXPECT_EQ(names_in(path.parent_path()), std::set<std::string>{"state.json"});

  // An administrator may write any file, so its save goes through.
  auto by_root = update_snapshot(**state, [](AppSnapshot& snapshot) { snapshot.status_message = "third"; });
  ASSERT_TRUE(by_root) << by_root.error();
  EXPECT_NE(read_file(path).find("\"status_message\": \"third\""), std::string::npos);
  // Root's save goes through and leaves the file read-only, as it was before.
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read);
}

// The link keeps its relative text, the target's contents are replaced with its 0600 mode kept,
// and neither folder gets a leftover file, so the save writes through the link rather than
// replacing it.
TEST_F(StateFile, SaveKeepsThePermissionsAndTheLinkOfTheFileItReplaces) {
  // state.json is a relative link into another folder, to a private file.
  const std::filesystem::path real = dir / "synced" / "vantelo-state.json";
  write_file(real, "{\"status_message\":\"linked\"}");
  std::filesystem::permissions(real, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::create_symlink("../synced/vantelo-state.json", path);

  auto state = load_app_state(app);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(get_app_snapshot(**state)->status_message, "linked");
  ASSERT_TRUE(update_snapshot(**state, [](AppSnapshot& snapshot) { snapshot.status_message = "saved"; }));

  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(std::filesystem::read_symlink(path), "../synced/vantelo-state.json");
  EXPECT_EQ(read_file(real), write_app_snapshot_json_pretty(*get_app_snapshot(**state)));
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600U);
  EXPECT_EQ(names_in(real.parent_path()), std::set<std::string>{"vantelo-state.json"});
  EXPECT_EQ(names_in(path.parent_path()), std::set<std::string>{"state.json"});
}

TEST_F(StateFile, OnlyARegularFileIsReadAndNothingWaitsForAWriter) {
  // A FIFO's open and read would wait for a writer that never comes; a device
  // would read as whatever it gives.
  const std::filesystem::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::filesystem::path target;
  };
  // An empty target means the FIFO is made at path itself; otherwise path is a link to the FIFO or
  // to /dev/null.
  const Case cases[] = {{"a FIFO", ""}, {"a link to a FIFO", fifo}, {"a link to a device", "/dev/null"}};
  for (const Case& c : cases) {
    std::filesystem::remove_all(path.parent_path());
    std::filesystem::create_directories(path.parent_path());
    if (c.target.empty()) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink(c.target, path);
    }
    auto state = load_app_state(app);
    ASSERT_FALSE(state) << c.what;
    // Every non-regular target fails with the EINVAL text and is not replaced by a default file.
    EXPECT_EQ(state.error(), "Invalid argument (os error 22)") << c.what;
    EXPECT_EQ(names_in(path.parent_path()), std::set<std::string>{"state.json"}) << c.what;
  }
}
#endif

// Only state.json.tmp and names like state.json.<hex>.tmp are removed on load, while a .bak file
// and an unrelated .tmp stay.
TEST_F(StateFile, LoadRemovesTheTemporariesOfEarlierSaves) {
  write_file(path, "{}");
  for (const char* name : {"state.json.tmp", "state.json.0123456789abcdef.tmp", "state.json.bak", "notes.tmp"}) {
    write_file(path.parent_path() / name, "{\"status\":");
  }
  auto state = load_app_state(app);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(names_in(path.parent_path()), (std::set<std::string>{"state.json", "state.json.bak", "notes.tmp"}));
}

#ifndef _WIN32
// A Windows name is UTF-16, where only a lone surrogate has no UTF-8 form, and
// Wine's drives cannot hold one: the Windows layer's own tests convert such a
// path without a folder.
TEST_F(StateFile, StoragePathOfAFolderThatIsNotUtf8IsItsLossyText) {
  // The data folder name holds a byte that is not valid UTF-8. storage_path shows it replaced, the
  // written JSON stays valid UTF-8, and a second load of that file succeeds.
  shell->data_dir = dir / "caf\xE9 data";
  auto state = load_app_state(app);
  ASSERT_TRUE(state) << state.error();
  const AppSnapshot snapshot = *get_app_snapshot(**state);
  EXPECT_EQ(snapshot.storage_path, dir.string() + "/caf\xEF\xBF\xBD data/quillet/state.json");
  EXPECT_TRUE(is_valid_utf8(write_app_snapshot_json(snapshot)));
  auto again = load_app_state(app);
  EXPECT_TRUE(again) << again.error();
}
#endif

TEST_F(StateFile, EverySaveWritesExactlyTheSnapshotOfThatMoment) {
  auto state = load_app_state(app);
  ASSERT_TRUE(state);
  // Longer, then shorter: the file holds no tail of an earlier, larger save.
  for (const std::string& message : {std::string(5000, 'x'), std::string("short"), std::string()}) {
    auto changed = update_snapshot(**state, [&](AppSnapshot& snapshot) { snapshot.status_message = message; });
    ASSERT_TRUE(changed) << changed.error();
    // The file has to match the pretty form of the snapshot that update_snapshot returned.
    EXPECT_EQ(read_file(path), write_app_snapshot_json_pretty(*changed));
  }
}

// An exception thrown while the guard is held marks the lock poisoned. After that, reads, saves
// and updates all fail with the same text, and the update callback is never run.
TEST_F(StateFile, PoisonedSnapshotLockFailsEveryOperation) {
  auto state = load_app_state(app);
  ASSERT_TRUE(state);
  try {
    auto guard = (*state)->snapshot.lock();
    throw std::runtime_error("failed while holding the snapshot");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(get_app_snapshot(**state).error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(persist_state(**state).error(), "poisoned lock: another task failed inside");
  bool called = false;
  EXPECT_FALSE(update_snapshot(**state, [&](AppSnapshot&) { called = true; }));
  EXPECT_FALSE(called);
}

// The saved hook throws a system_error after the save. The exception must propagate out of
// save_and_emit_snapshot, the hook must run exactly once, and no event may reach the shell.
TEST_F(StateFile, SaveThatThrowsWhatAFailedThreadStartThrowsRunsOnce) {
  auto state = load_app_state(app);
  ASSERT_TRUE(state);
  int saves = 0;
  const auto saved = [&](const vantelo::Result<void>&) {
    ++saves;
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  };
  // Designated initializers have to follow the declaration order of the SaveHooks fields.
  const SaveHooks hooks{.saved = saved, .before_sending = {}};
  EXPECT_THROW(static_cast<void>(save_and_emit_snapshot(app, **state, make_default_snapshot(), hooks)),
               std::system_error);
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(shell->events().empty());
}

} // namespace
