/*
 * Exercises the POSIX file helpers against real files in a scratch folder for each test. It covers
 * replacing a file through symbolic links while keeping its mode and owner, refusing a save to a
 * user who may not write the file, and sweeping temporaries left by interrupted saves. It also
 * checks running a job on a named thread with a chosen stack size. Tests that hand files to
 * another user need root, and they run the saving code in a child process as that user.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/file_system.hpp"
#include "platform/thread.hpp"
#include "../support/child_process_check.hpp"

namespace {

namespace fs = std::filesystem;
using vantelo::platform::replace_file_durably;

// Builds a folder from the suite name, the test name and the process id, so parallel runs and
// reruns don't share files. Whatever an earlier run left there is removed first.
fs::path fresh_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path dir = fs::path(VANTELO_TEST_TMP) / "platform" /
                       (std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Reads the whole file as raw bytes, so comparisons see exactly what was saved.
std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The temporary stream closes at the end of the statement, so the content is on disk before the
// next step runs.
void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Lists only the folder's direct entries, as a set, so a leftover temporary shows up as an extra
// name whatever the listing order.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(ReplaceFile, FollowsAChainOfLinksAndCreatesTheTargetOfADanglingOne) {
  const fs::path dir = fresh_dir();
  write(dir / "real" / "data.json", "old");
  fs::create_directories(dir / "app");
  // The chain runs from state.json, through an absolute link to middle.json, then a relative link
  // resolved from app, to real/data.json. Both links must survive, and only the last file changes.
  fs::create_symlink(dir / "app" / "middle.json", dir / "app" / "state.json");  // absolute
  fs::create_symlink("../real/data.json", dir / "app" / "middle.json");          // relative
  ASSERT_TRUE(replace_file_durably(dir / "app" / "state.json", "new"));
  EXPECT_TRUE(fs::is_symlink(dir / "app" / "state.json"));
  EXPECT_TRUE(fs::is_symlink(dir / "app" / "middle.json"));
  EXPECT_EQ(content_of(dir / "real" / "data.json"), "new");
  // No temporary is left beside the final target once the save is done.
  EXPECT_EQ(names_in(dir / "real"), std::set<std::string>{"data.json"});

  // The link is made before its target's folder exists, so it dangles until the save creates
  // later/file.json.
  fs::create_symlink("later/file.json", dir / "dangling.json");
  fs::create_directories(dir / "later");
  ASSERT_TRUE(replace_file_durably(dir / "dangling.json", "first"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.json"));
  EXPECT_EQ(content_of(dir / "later" / "file.json"), "first");

  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  auto looped = replace_file_durably(dir / "loop-a", "x");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), "Too many levels of symbolic links (os error 40)");
}

TEST(ReplaceFile, KeepsThePermissionsAndTheOwnerOfTheReplacedFile) {
  const fs::path dir = fresh_dir();
  const auto user = vantelo::testing::nobody();
  ASSERT_TRUE(user);
  // 02750 adds the set-group-id bit, so the check covers the special bits as well as the usual
  // nine.
  for (const mode_t mode : {0600, 0640, 0604, 0755, 02750}) {
    const fs::path file = dir / ("mode-" + std::to_string(mode));
    write(file, "a longer old content");
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    // Only root can give the file to another user; without root the owner checks are skipped and
    // only the mode is compared.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(file.c_str(), user->uid, user->gid), 0);
      ASSERT_EQ(::chmod(file.c_str(), mode), 0);  // chown cleared the set-id bit
    }
    ASSERT_TRUE(replace_file_durably(file, "new"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << mode;
    if (::geteuid() == 0) {
      EXPECT_EQ(info.st_uid, user->uid);
      EXPECT_EQ(info.st_gid, user->gid);
    }
    EXPECT_EQ(content_of(file), "new");
  }

  // A file that didn't exist gets 0666 less the umask, 022 here, giving 0644; the old mask is put
  // back right after.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(replace_file_durably(dir / "fresh", "x"));
  ::umask(old_mask);
  EXPECT_EQ(fs::status(dir / "fresh").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST(ReplaceFile, AUserMayReplaceOnlyAFileTheyMayWrite) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "handing files to another user needs root";
  }
  const vantelo::testing::ReachableFolder reachable;
  ASSERT_FALSE(reachable.path().empty());
  const fs::path dir = reachable.path();
  const auto user = vantelo::testing::nobody();
  ASSERT_TRUE(user);
  ASSERT_EQ(::chown(dir.c_str(), user->uid, user->gid), 0);  // the folder is theirs
  write(dir / "theirs.json", "theirs");
  write(dir / "not-theirs.json", "not theirs");
  ASSERT_EQ(::chown((dir / "theirs.json").c_str(), user->uid, user->gid), 0);
  ASSERT_EQ(::chmod((dir / "theirs.json").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((dir / "not-theirs.json").c_str(), 0644), 0);

  // The saves run in a child process as nobody, so the kernel's own permission checks decide. The
  // child reports the first unexpected outcome, or else the error text of the refused save.
  const std::string answer = vantelo::testing::run_in_child(
      [&]() -> std::string {
        if (auto own = replace_file_durably(dir / "theirs.json", "saved"); !own) {
          return "own file: " + own.error();
        }
        auto other = replace_file_durably(dir / "not-theirs.json", "saved");
        if (other) {
          return "replaced a file of another user";
        }
        return other.error();
      },
      user);
  EXPECT_EQ(answer, "Permission denied (os error 13)");
  EXPECT_EQ(content_of(dir / "theirs.json"), "saved");
  EXPECT_EQ(content_of(dir / "not-theirs.json"), "not theirs");
  // A refused save leaves no temporary behind in the folder.
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"theirs.json", "not-theirs.json"}));
}

TEST(StaleTemporaries, OnlyUnlockedTemporariesOfTheTargetAreRemoved) {
  const fs::path dir = fresh_dir();
  write(dir / "state.json", "{}");
  // Only state.json.tmp and the name with exactly sixteen lowercase hex digits match. Fifteen
  // digits, uppercase digits, another base name or another suffix are kept.
  for (const char* name : {"state.json.tmp", "state.json.00112233445566ff.tmp", "state.json.0011223344556677.tmp",
                           "state.json.001122334455667.tmp", "state.json.00112233445566FF.tmp", "other.json.tmp",
                           "state.json.bak"}) {
    write(dir / name, "partial");
  }
  // A directory with a matching name is not a file and is kept.
  fs::create_directories(dir / "state.json.8899aabbccddeeff.tmp");
  // A save under way in another process holds its temporary's lock.
  const int busy = ::open((dir / "state.json.0011223344556677.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);

  // The two unlocked matches are removed; the locked one stays.
  EXPECT_EQ(vantelo::platform::remove_stale_temporaries(dir / "state.json"), 2U);
  EXPECT_EQ(names_in(dir),
            (std::set<std::string>{"state.json", "state.json.0011223344556677.tmp", "state.json.001122334455667.tmp",
                                   "state.json.00112233445566FF.tmp", "other.json.tmp", "state.json.bak",
                                   "state.json.8899aabbccddeeff.tmp"}));
  ::close(busy);
  // Once the lock is gone, the temporary it guarded counts as stale and is removed too.
  EXPECT_EQ(vantelo::platform::remove_stale_temporaries(dir / "state.json"), 1U);
}

TEST(Thread, RunsTheBodyOnANamedThreadWithTheStackAskedFor) {
  std::size_t stack = 0;
  char name[16] = {};
  std::thread::id ran_on;
  // The name is longer than the fifteen characters a Linux thread name holds, so only its first
  // fifteen are expected back.
  auto ran = vantelo::platform::run_thread_and_join("gen-app-context-creation", 8 * 1024 * 1024, [&] {
    ran_on = std::this_thread::get_id();
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name, sizeof name);
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // The stack may be rounded up, so only a lower bound is checked.
  EXPECT_GE(stack, 8U * 1024 * 1024);
  EXPECT_STREQ(name, "gen-app-context");

  bool called = false;
  // A stack of 2^50 bytes can't be set up, so the call must fail with an os error text and not run
  // the body.
  auto refused = vantelo::platform::run_thread_and_join("huge", std::size_t{1} << 50, [&] { called = true; });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::regex_match(refused.error(), std::regex(".+ \\(os error [0-9]+\\)"))) << refused.error();
  EXPECT_FALSE(called);
}

} // namespace
