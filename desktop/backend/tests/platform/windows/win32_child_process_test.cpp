/*
 * Tests drive the child-process layer against child_probe.exe, a helper found beside the test
 * program, whose first argument after its path picks what it does. run_captured runs a program to
 * its end and returns its exit code, standard output and standard error, each limited in size with
 * a flag saying whether it was cut. The first tests use it to check argument quoting, a non-ASCII
 * program path, megabytes of standard error, null standard input and the text of a failed launch.
 * PipedChild::spawn instead keeps the child running with pipes to its input and output. The later
 * tests use it for line exchange, end of stream, failed writes and which handles the child
 * inherits. A system failure's text holds the system's message followed by "(os error N)".
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <windows.h>

#include "platform/child_process.hpp"
#include "windows_test_support.hpp"

namespace vantelo::platform {
namespace {

// The probe's path beside the test program, turned by path_argument into argument text so it can
// head an argument list.
std::string probe() { return platform::path_argument(testing::sibling_program(L"child_probe.exe")); }

// Puts the probe's path in front of a mode and its arguments, so {"echo"} becomes {probe path,
// "echo"} and each test names only what the probe should do.
std::vector<std::string> probe_with(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), probe());
  return arguments;
}

TEST(Win32RunCaptured, HandsEachArgumentOverWhole) {
  // Each entry would break a plain join on spaces: the empty one, embedded quotes, trailing
  // backslashes that sit right before a closing quote once quoted, a backslash run before a quote,
  // a tab and non-ASCII text.
  const std::vector<std::string> arguments{"plain",
                                           "two words",
                                           "",
                                           "say \"hi\"",
                                           R"(C:\folder with space\)",
                                           R"(C:\trailing\)",
                                           R"(\\server\share\\)",
                                           R"(back\\"quote)",
                                           "-leading-dash",
                                           "--device=3",
                                           "tab\there",
                                           "café — 東京"};
  // "args" makes the probe write its remaining arguments back as a JSON array of strings, so the
  // comparison sees exactly what the child received.
  std::vector<std::string> argv{"args"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto run = run_captured(probe_with(argv));
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->exit_code, 0);
  // Equal lists prove that no argument was split, merged, dropped or altered, the empty one
  // included.
  EXPECT_EQ(nlohmann::json::parse(run->standard_output).get<std::vector<std::string>>(), arguments);
}

TEST(Win32RunCaptured, RunsAProgramWhosePathIsNotAscii) {
  // A space and non-ASCII letters in the folder name, and the process id below it to keep parallel
  // runs apart.
  const auto folder = std::filesystem::temp_directory_path() /
                      std::filesystem::path(u8"Vantelo tëst 東京") /
                      std::to_string(GetCurrentProcessId());
  std::filesystem::create_directories(folder);
  const auto copy = folder / "child probe.exe";
  // The copy's name has a space too, so the program path itself needs quoting and wide-character
  // handling.
  std::filesystem::copy_file(probe(), copy, std::filesystem::copy_options::overwrite_existing);
  // The copy is both the program and its one argument: the launch tests the path as a program, the
  // echo tests it as an argument.
  const auto run = run_captured({path_argument(copy), "args", path_argument(copy)});
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(nlohmann::json::parse(run->standard_output).get<std::vector<std::string>>(),
            std::vector{path_argument(copy)});
  std::error_code ignored;
  // Removing the parent also drops the shared non-ASCII folder; errors are ignored so cleanup
  // cannot fail the test.
  std::filesystem::remove_all(folder.parent_path(), ignored);
}

TEST(Win32RunCaptured, ReadsMegabytesOfStandardErrorBesideTheReplyWithTheExitCode) {
  // 5 MiB of standard error, far past any kept limit, so standard error must be read while the
  // child runs for the child to finish.
  constexpr std::size_t flood = 5 * 1024 * 1024;
  // The probe writes flood bytes of 'e' to standard error and its reply to standard output, and
  // exits with the last argument as its code.
  const auto run = run_captured(probe_with({"flood", std::to_string(flood), "3"}));
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->standard_output, "{\"ok\":true}");
  EXPECT_FALSE(run->standard_output_cut);
  // Only its last bytes are kept.
  EXPECT_EQ(run->standard_error, std::string(64 << 10, 'e'));
  EXPECT_TRUE(run->standard_error_cut);

  // Limits of 4 and 8 bytes: the 11-byte reply is cut to its first 4, "{\"ok", while 8 bytes of
  // standard error fit exactly and so are not marked cut.
  const auto small = run_captured(probe_with({"flood", "8", "0"}), {.standard_output = 4, .standard_error = 8});
  ASSERT_TRUE(small.has_value()) << small.error();
  EXPECT_EQ(small->standard_output, "{\"ok");
  EXPECT_TRUE(small->standard_output_cut);
  EXPECT_EQ(small->standard_error, "eeeeeeee");
  EXPECT_FALSE(small->standard_error_cut);
}

TEST(Win32RunCaptured, GivesTheNullDeviceAsStandardInput) {
  // Expecting "0" from the probe's stdin mode checks that the child's input gives it nothing at
  // once instead of reaching the test's own input.
  const auto run = run_captured(probe_with({"stdin"}));
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(run->standard_output, "0");
}

TEST(Win32RunCaptured, AMissingProgramFailsWithTheSystemsText) {
  // One program in a folder that does not exist, one missing from a drive's root.
  for (const char* program : {"C:\\no\\such\\python.exe", "C:\\no-such.exe"}) {
    const auto run = run_captured({std::string(program), "healthcheck"});
    ASSERT_FALSE(run.has_value());
    // The text must hold the system's code, and finding it past position 0 below means the
    // system's message comes before it.
    EXPECT_NE(run.error().find("(os error "), std::string::npos) << run.error();
    EXPECT_GT(run.error().find(" (os error "), 0U) << "the system's message comes first: " << run.error();
  }
  // An empty list has no program to run and must fail.
  EXPECT_FALSE(run_captured({}).has_value());
}

TEST(Win32PipedChild, ExchangesLinesAndSeesTheEndOfStream) {
  // In "echo" mode the probe answers each input line with "echo: " and that line.
  auto child = PipedChild::spawn(probe_with({"echo"}));
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE(child->has_stdin());
  ASSERT_TRUE(child->has_stdout());
  std::string received;
  for (int i = 0; i < 50; ++i) {
    const std::string line = "request " + std::to_string(i) + "\n";
    ASSERT_TRUE(child->write_all(line).has_value());
    received.clear();
    // A read may return part of a line, so reads repeat until the reply ends in a newline; a read
    // of 0 bytes here would mean the stream ended early.
    while (received.empty() || received.back() != '\n') {
      char buffer[256];
      const auto got = child->read_some(buffer, sizeof buffer);
      ASSERT_TRUE(got.has_value()) << got.error();
      ASSERT_GT(*got, 0U);
      received.append(buffer, *got);
    }
    EXPECT_EQ(received, "echo: " + line);
  }
  // After 50 exchanges, with its input still open, the child must still be running.
  EXPECT_EQ(child->poll_exit().value(), PipedChild::Status::running);
}

TEST(Win32PipedChild, AChildThatHasGoneEndsTheStreamAndFailsWritesWithAText) {
  auto child = PipedChild::spawn(probe_with({"exit-at-once"}));
  ASSERT_TRUE(child.has_value()) << child.error();
  char buffer[16];
  const auto got = child->read_some(buffer, sizeof buffer);
  ASSERT_TRUE(got.has_value()) << got.error();
  // Zero bytes with a value, not an error, is how the end of stream shows once the child has gone.
  EXPECT_EQ(*got, 0U);
  // The exit can be seen a little after the pipe closes, so poll_exit is retried while messages
  // are pumped.
  ASSERT_TRUE(testing::pump_messages_until([&] { return child->poll_exit().value() == PipedChild::Status::exited; }));
  const auto written = child->write_all("{\"command\":\"status\"}\n");
  ASSERT_FALSE(written.has_value());
  // The write to a gone child fails with the system's code in its text.
  EXPECT_NE(written.error().find("(os error "), std::string::npos) << written.error();
}

// Also while the child lives on: no console host of its own holds the pipe.
TEST(Win32PipedChild, WritingToAChildThatClosedItsInputFails) {
  auto child = PipedChild::spawn(probe_with({"close-stdin"}));
  ASSERT_TRUE(child.has_value()) << child.error();
  char buffer[16];
  // The probe first writes 7 bytes, which shows it has closed its input and is still up.
  ASSERT_EQ(child->read_some(buffer, sizeof buffer).value_or(0), 7U);
  // Running, so that the failed write below comes from the closed input and not from an exited
  // process.
  ASSERT_EQ(child->poll_exit().value(), PipedChild::Status::running);
  const auto written = child->write_all("{\"command\":\"status\"}\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().find(" (os error "), std::string::npos) << written.error();
}

// The daemon inherits our standard error, and nothing else of ours.
TEST(Win32PipedChild, InheritsStandardErrorAndNoOtherHandle) {
  const auto log = std::filesystem::temp_directory_path() / ("vantelo-child-stderr-" +
                                                           std::to_string(GetCurrentProcessId()) + ".txt");
  // Inheritable on purpose: the file must reach the child as its standard error, while the pipe
  // below must not reach it at all.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE file = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inheritable,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // An inheritable pipe of ours that no child may keep open.
  HANDLE stray_read = nullptr;
  HANDLE stray_write = nullptr;
  // Both ends inheritable, so a spawn that passed on every inheritable handle would leave a copy
  // of the write end in the child.
  ASSERT_NE(CreatePipe(&stray_read, &stray_write, &inheritable, 0), 0);

  const HANDLE own_error = GetStdHandle(STD_ERROR_HANDLE);
  // The child takes its standard error from ours at spawn time, so the file is swapped in only
  // around the spawn and ours is put back at once.
  SetStdHandle(STD_ERROR_HANDLE, file);
  auto child = PipedChild::spawn(probe_with({"echo"}));
  SetStdHandle(STD_ERROR_HANDLE, own_error);
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE(child->write_all("ping\n").has_value());
  char buffer[64];
  ASSERT_GT(child->read_some(buffer, sizeof buffer).value(), 0U);  // the child is up and has written

  // With our write end closed, the peek fails with a broken pipe only when no other process holds
  // a copy of it.
  CloseHandle(stray_write);
  DWORD available = 0;
  EXPECT_EQ(PeekNamedPipe(stray_read, nullptr, 0, nullptr, &available, nullptr), 0)
      << "the running child holds a pipe it was not given";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(stray_read);
  CloseHandle(file);

  {
    std::ifstream written(log, std::ios::binary);
    // "echo ready" in the file shows the child wrote its standard error through the handle it
    // inherited.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "echo ready\n");
  }
  // Letting go closes the child's input; it ends, and lets go of the file.
  { const PipedChild gone = std::move(*child); }
  std::error_code removed;
  // The child may hold the file a moment longer, so removal is retried while messages are pumped;
  // success means it has let go.
  EXPECT_TRUE(testing::pump_messages_until([&] { return std::filesystem::remove(log, removed); }));
}

} // namespace
} // namespace vantelo::platform
