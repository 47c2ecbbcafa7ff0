/*
 * Tests run_captured, which runs a program to its end and returns its exit code and bounded copies
 * of both output streams. Also tests PipedChild, which keeps a running child with pipes to its
 * standard input and output. The checks cover passing arguments without a shell, which part of an
 * over-long stream is kept, the error texts of failed starts, and descriptors not leaking into
 * other children. They also check that writes to a gone child raise no SIGPIPE and that children
 * dropped while running are reaped later. Several tests read /proc to list this process's
 * descriptors or count its children.
 */
#include "platform/child_process.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace vantelo::platform {
namespace {

using namespace std::chrono_literals;

// Waits for a condition that a child process brings about, polling briefly.
template <class Condition>
bool eventually(Condition condition) {
  // The 20 second limit turns a condition that never comes true into a failed test instead of a
  // hung one.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Children of this process: all of them, or only those that have ended but
// were not reaped.
enum class Children { all, zombies };
// Scans every entry of /proc and counts the processes whose parent is this process. Entries with
// no readable stat, such as non-process files or processes that have just vanished, are skipped.
int count_children(Children which) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) {
      continue;
    }
    // pid (comm) state ppid ...; comm may hold spaces, so read after the last ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    // After the closing parenthesis of comm, the next two fields are the one-letter state and the
    // parent pid.
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && (which == Children::all || state == 'Z')) {
      ++count;
    }
  }
  return count;
}

TEST(RunCaptured, HandsEachArgumentOverWholeWithoutAShell) {
  // printf repeats its format once per argument, so each argument shows up as one bracketed line
  // and the empty one as "[]". An unexpanded $HOME and intact quotes and ;| show that no shell
  // read them.
  const auto run = run_captured({"/usr/bin/printf", "[%s]\n", "two words", "$HOME", "'quoted' \"too\"", "a;b|c", ""});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->standard_output, "[two words]\n[$HOME]\n['quoted' \"too\"]\n[a;b|c]\n[]\n");
  EXPECT_EQ(run->standard_error, "");
}

TEST(RunCaptured, GivesTheNullDeviceAsStandardInput) {
  // cat copies its input until end of stream, so ending at once with no output shows its standard
  // input was the null device and not this process's input.
  const auto run = run_captured({"/bin/cat"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->standard_output, "");
}

TEST(RunCaptured, ReportsExitCodesAndSignalDeaths) {
  const auto three = run_captured({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(three->exit_code, 3);
  EXPECT_EQ(three->standard_output, "out\n");
  EXPECT_EQ(three->standard_error, "err\n");

  // The shell kills itself with SIGKILL, and only a nonzero exit code is required for a death by
  // signal.
  const auto killed = run_captured({"/bin/sh", "-c", "kill -KILL $$"});
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_NE(killed->exit_code, 0);
}

TEST(RunCaptured, DrainsMegabytesOnBothStreamsKeepingTheHeadOfOneAndTheTailOfTheOther) {
  // Standard error fills first, well past any pipe buffer, while standard
  // output is still waiting to be written; both go on past their bounds.
  const auto run = run_captured(
      {"/bin/sh", "-c",
       "head -c 6000000 /dev/zero | tr '\\0' e >&2; printf END >&2; printf START; head -c 3000000 /dev/zero | tr '\\0' o"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0);
  // Standard error is bounded to 64 KiB and keeps its tail: 65533 'e' plus "END" makes exactly
  // 65536 bytes.
  EXPECT_EQ(run->standard_error, std::string((64 << 10) - 3, 'e') + "END");
  EXPECT_TRUE(run->standard_error_cut);
  // Standard output is bounded to 1 MiB and keeps its head: "START" plus 1048571 'o' makes exactly
  // 1048576 bytes.
  EXPECT_EQ(run->standard_output, "START" + std::string((1 << 20) - 5, 'o'));
  EXPECT_TRUE(run->standard_output_cut);
}

TEST(RunCaptured, KeepsAStreamWholeUpToItsBound) {
  struct Case {
    const char* script;
    std::string output;
    bool output_cut;
    std::string error;
    bool error_cut;
  };
  const Case cases[] = {
      {"printf abcd; printf wxyz >&2", "abcd", false, "wxyz", false},
      {"printf abcde; printf vwxyz >&2", "abcd", true, "wxyz", true},
      {"printf ab; printf yz >&2", "ab", false, "yz", false},
      // In pieces that arrive apart.
      {"for p in 1 2 3 4 5 6; do printf $p; printf $p >&2; sleep 0.01; done", "1234", true, "3456", true},
  };
  for (const Case& c : cases) {
    // With both bounds at 4 bytes, output keeps the first four bytes and error the last four.
    // Exactly four bytes are not marked cut, while five are.
    const auto run = run_captured({"/bin/sh", "-c", c.script}, {.standard_output = 4, .standard_error = 4});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->standard_output, c.output) << c.script;
    EXPECT_EQ(run->standard_output_cut, c.output_cut) << c.script;
    EXPECT_EQ(run->standard_error, c.error) << c.script;
    EXPECT_EQ(run->standard_error_cut, c.error_cut) << c.script;
  }
}

TEST(RunCaptured, FailedStartsGiveTheSystemsDescription) {
  const auto missing = run_captured({"/nonexistent/bin/python", "script.py"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // A directory exists but cannot be executed, so the start fails with error 13 rather than 2.
  const auto directory = run_captured({"/tmp"});
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "Permission denied (os error 13)");
}

// What this process's descriptors point at ("pipe:[123]", "/dev/null", ...).
std::set<std::string> open_descriptor_targets() {
  std::set<std::string> targets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // The error_code overload records a descriptor that closes during the scan, such as the
    // iterator's own, as an empty path instead of throwing.
    std::error_code error;
    targets.insert(std::filesystem::read_symlink(entry.path(), error).string());
  }
  return targets;
}

TEST(RunCaptured, ChildrenInheritNoPipesOfOtherChildren) {
  const auto before = open_descriptor_targets();
  auto daemon = PipedChild::spawn({"/bin/cat"});
  ASSERT_TRUE(daemon) << daemon.error();
  std::vector<std::string> daemon_pipes;
  for (const auto& target : open_descriptor_targets()) {
    if (!before.contains(target) && target.starts_with("pipe:")) {
      daemon_pipes.push_back(target);
    }
  }
  // The two new pipes are this process's ends of cat's input and output.
  ASSERT_EQ(daemon_pipes.size(), 2U);

  // The shell lists its own descriptors, so any inherited end of the daemon's pipes would appear
  // by name in its output.
  const auto run = run_captured({"/bin/sh", "-c", "ls -l /proc/$$/fd"});
  ASSERT_TRUE(run) << run.error();
  for (const auto& pipe : daemon_pipes) {
    EXPECT_EQ(run->standard_output.find(pipe), std::string::npos) << run->standard_output;
  }
}

TEST(PipedChild, ExchangesLinesAndSeesTheEndOfStream) {
  // The shell answers one line on standard output and writes "bye" to standard error, which must
  // not show up in what read_some returns.
  auto child = PipedChild::spawn({"/bin/sh", "-c", "read line; echo \"got $line\"; echo bye >&2"});
  ASSERT_TRUE(child) << child.error();
  EXPECT_TRUE(child->has_stdin());
  EXPECT_TRUE(child->has_stdout());
  ASSERT_TRUE(child->write_all("hello there\n"));

  std::string received;
  char buffer[64];
  while (true) {
    const auto got = child->read_some(buffer, sizeof buffer);
    ASSERT_TRUE(got) << got.error();
    // A read of zero bytes means end of stream, which comes once the shell has exited and closed
    // its output.
    if (*got == 0) {
      break;
    }
    received.append(buffer, *got);
  }
  EXPECT_EQ(received, "got hello there\n");
  EXPECT_TRUE(eventually([&] { return child->poll_exit() == PipedChild::Status::exited; }));
  // Asking again after the reap still answers.
  EXPECT_EQ(child->poll_exit(), PipedChild::Status::exited);
}

TEST(PipedChild, RunningChildIsReportedWithoutWaiting) {
  auto child = PipedChild::spawn({"/bin/cat"});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->poll_exit(), PipedChild::Status::running);
}

TEST(PipedChild, WritingToAChildThatHasGoneFailsWithoutASignal) {
  auto child = PipedChild::spawn({"/bin/sh", "-c", "exit 0"});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(eventually([&] { return child->poll_exit() == PipedChild::Status::exited; }));

  // 1 MiB is more than a pipe holds, so the write must reach the closed read end and fail with
  // EPIPE.
  const auto written = child->write_all(std::string(1 << 20, 'x'));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  // The process is still running here, and no SIGPIPE is left pending, so the failed write raised
  // no signal.
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(PipedChild, MissingProgramFailsTheSpawn) {
  // A program that cannot be executed fails the spawn itself with the system's text, rather than
  // yielding a child that exits.
  const auto child = PipedChild::spawn({"/nonexistent/python", "worker.py", "recorder-daemon"});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
}

TEST(PipedChild, ChildrenLetGoWhileRunningAreReapedLater) {
  // Children of earlier tests end and are collected by the next start.
  ASSERT_TRUE(eventually([] { return run_captured({"/bin/true"}) && count_children(Children::all) == 0; }));
  {
    auto child = PipedChild::spawn({"/bin/sh", "-c", "read line; exit 0"});
    ASSERT_TRUE(child) << child.error();
    // The child is blocked on read, so it is still running when its handle goes out of scope.
    ASSERT_EQ(child->poll_exit(), PipedChild::Status::running);
  }
  // Dropping the handle closed the child's input, so it ends on its own.
  ASSERT_TRUE(eventually([] { return count_children(Children::zombies) == 1; }));
  const auto next = run_captured({"/bin/true"});
  ASSERT_TRUE(next) << next.error();
  // Starting another run reaped the zombie, leaving this process with no children at all.
  EXPECT_EQ(count_children(Children::all), 0);
}

} // namespace
} // namespace vantelo::platform
