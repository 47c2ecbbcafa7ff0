// The state file shared by several processes of the program at once.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "core/snapshot_store.hpp"
#include "core/snapshot_json.hpp"
#include "core/state_file.hpp"
#include "core_test_support.hpp"
#include "platform/testing/fake_shell.hpp"

namespace {

using namespace vantelo::core;
using vantelo::core::testing::fresh_test_dir;
using vantelo::core::testing::read_file;

// Two forked children each save their own snapshot 300 times through separate SnapshotStore
// objects on the same path, while the parent keeps reading. Every read must equal the starting
// file or one of the two pretty texts, never a mix or a truncated text.
TEST(StateFileProcesses, TwoProcessesSavingAtOnceAlwaysLeaveAWholeSnapshot) {
  auto [shell, app] = vantelo::platform::testing::make_fake_app();
  const std::filesystem::path dir = fresh_test_dir();
  shell->data_dir = dir;
  auto loaded = load_app_state(app);
  ASSERT_TRUE(loaded) << loaded.error();
  const std::filesystem::path path = (*loaded)->state_file_path;

  // A long and a short snapshot, so that one written over the other shows.
  AppSnapshot longer = *get_app_snapshot(**loaded);
  // Forty entries of 200 characters make the longer text far bigger than the shorter one, so a
  // partial overwrite would differ from both.
  for (int i = 0; i < 40; ++i) {
    TranscriptEntry entry;
    entry.id = "entry-" + std::to_string(i);
    entry.transcript = std::string(200, static_cast<char>('a' + i % 26));
    longer.transcript_history.push_back(entry);
  }
  AppSnapshot shorter = *get_app_snapshot(**loaded);
  shorter.status_message = "short";
  const std::set<std::string> whole = {read_file(path), write_app_snapshot_json_pretty(longer),
                                       write_app_snapshot_json_pretty(shorter)};

  constexpr int rounds = 300;
  std::vector<pid_t> savers;
  for (const AppSnapshot* snapshot : {&longer, &shorter}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Each child builds its own store, so the two share no lock in memory. _exit skips gtest
      // teardown and atexit handlers in the child.
      SnapshotStore state(path, *snapshot);
      int failed = 0;
      for (int round = 0; round < rounds; ++round) {
        failed += persist_state(state) ? 0 : 1;
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
    savers.push_back(child);
  }

  std::size_t reads = 0;
  std::size_t broken = 0;
  std::string first_broken;
  std::vector<int> statuses;
  // The loop reads until both children are reaped, and WNOHANG keeps it reading instead of
  // blocking on either one.
  while (statuses.size() < savers.size()) {
    const std::string content = read_file(path);
    ++reads;
    if (!whole.contains(content)) {
      if (broken++ == 0) {
        first_broken = content;
      }
    }
    for (const pid_t saver : savers) {
      int status = 0;
      if (::waitpid(saver, &status, WNOHANG) == saver) {
        statuses.push_back(status);
      }
    }
  }
  for (const int status : statuses) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "some saves failed, status " << status;
  }
  EXPECT_EQ(broken, 0U) << "of " << reads << " reads; the first:\n" << first_broken.substr(0, 400);
  EXPECT_TRUE(whole.contains(read_file(path)));
  auto again = load_app_state(app);
  EXPECT_TRUE(again) << again.error();
  // A final load must succeed and leave no temporaries beside the file.
  EXPECT_EQ(vantelo::core::testing::names_in(path.parent_path()), std::set<std::string>{"state.json"});
}

} // namespace
