/*
 * Checks how dispatch_command routes command names to the fixture worker and hands replies back
 * through the request's callback. Each test sets up a FixtureScenario, keyed by the test's name,
 * that gives canned stdout, stderr and exit codes for worker subcommands. It then dispatches
 * through a fake shell app and compares the reply's success flag and body. The debug-clip tests
 * also read the scenario's recorded command lines. Those records show which arguments were decoded
 * and that bad arguments never start a recording. They also show that this command, unlike the
 * health and device commands, needs a managed AppState.
 */
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "platform/testing/fake_shell.hpp"
#include "worker_fixture.hpp"

namespace vantelo::app {
namespace {

using namespace core;

using nlohmann::json;

// The test's own name selects its fixture scenario, so scenarios of different tests cannot see
// each other's runs.
std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Dispatches one command and gives its answer.
std::optional<platform::CommandReply> call(const platform::AppHandle& app, const std::string& name, json arguments) {
  // The callback writes through a reference to this local. A reply arrives only if the request is
  // answered before dispatch_command returns, and otherwise this stays empty.
  std::optional<platform::CommandReply> reply;
  platform::CommandRequest request(name, std::move(arguments), [&](platform::CommandReply r) { reply = std::move(r); });
  // An unknown name still lets the function return. It adds a test failure tagged with the name
  // and gives back an empty reply.
  EXPECT_TRUE(dispatch_command(app, request)) << name;
  return reply;
}

// Every field is a plain string. The reply body must equal this text byte for byte, so the
// worker's stdout passes through unchanged.
constexpr const char* health_reply =
    "{\"status\":\"ok\",\"backend\":\"fixture\",\"python\":\"3\",\"worker\":\"w\",\"version\":\"1\",\"note\":\"\"}";

// make_fake_app manages no AppState here, and the arguments are an unrelated key and then a bare
// array. Both commands must succeed anyway.
TEST(WorkerDispatch, HealthAndDevicesNeedNoStateAndIgnoreArguments) {
  testing::FixtureScenario worker(test_name(), {{"healthcheck", {{"stdout", health_reply}}},
                                               {"list-devices", {{"stdout", "{\"status\":\"ok\",\"devices\":[]}"}}}});
  const auto [shell, app] = platform::testing::make_fake_app();
  const auto health = call(app, "run_engine_healthcheck", {{"anything", 1}});
  ASSERT_TRUE(health);
  EXPECT_TRUE(health->success);
  EXPECT_EQ(health->body, health_reply);
  const auto devices = call(app, "list_audio_input_devices", json::array({1, 2}));
  ASSERT_TRUE(devices);
  EXPECT_TRUE(devices->success);
  // The worker printed a whole object, but the body is only its devices array.
  EXPECT_EQ(devices->body, "[]");
}

TEST(WorkerDispatch, AFailedWorkerRunIsTheErrorReply) {
  // A nonzero exit with output on stderr is the failing case.
  testing::FixtureScenario worker(test_name(), {{"healthcheck", {{"exit", 1}, {"stderr", "no engine\n"}}}});
  const auto [shell, app] = platform::testing::make_fake_app();
  const auto health = call(app, "run_engine_healthcheck", json::object());
  ASSERT_TRUE(health);
  EXPECT_FALSE(health->success);
  // The body is the stderr text with its trailing newline removed.
  EXPECT_EQ(health->body, "no engine");
}

// Each name is one edit away from a real command: a changed case, a trailing space, or a changed
// last letter.
TEST(WorkerDispatch, NamesMatchExactly) {
  const auto [shell, app] = platform::testing::make_fake_app();
  for (const char* name : {"Run_engine_healthcheck", "list_audio_input_devices ", "record_and_transcribe_debug_cliq"}) {
    // A null callback is enough, since an unrecognised request must never be answered.
    platform::CommandRequest request(name, json::object(), nullptr);
    EXPECT_FALSE(dispatch_command(app, request)) << name;
    EXPECT_FALSE(request.answered());
  }
}

// Gives the debug-clip command a managed AppState, so its tests reach the argument checks rather
// than the missing-state error.
class DebugClipArguments : public ::testing::Test {
protected:
  void SetUp() override {
    const auto dir = std::filesystem::path(VANTELO_TEST_TMP) / "worker_dispatch_test";
    std::filesystem::create_directories(dir);
    // Every test of this fixture uses the same folder and state.json path, starting from the
    // default snapshot.
    shell->state_registry().manage(std::make_shared<AppState>(dir / "state.json", make_default_snapshot()));
  }

  // Gives the body of a failed reply. It gives "<no error>" for a success or a missing reply, so
  // either case shows up as a mismatch.
  std::string error_for(json arguments) {
    const auto reply = call(app, "record_and_transcribe_debug_clip", std::move(arguments));
    if (!reply || reply->success) {
      return "<no error>";
    }
    return reply->body;
  }

  // Declared before app, so the shell exists when app is built from it.
  std::shared_ptr<platform::testing::FakeShell> shell = std::make_shared<platform::testing::FakeShell>();
  platform::AppHandle app{shell};
};

// The scenario is empty, so any worker run would be recorded and caught by the check at the end.
TEST_F(DebugClipArguments, BadArgumentsFailBeforeAnyRecording) {
  testing::FixtureScenario worker(test_name(), json::object());
  // An array is not read by position here and counts as missing the key. Integral, negative,
  // too-large and string device indexes are rejected for different reasons.
  const std::pair<json, std::string> cases[] = {
      {json::object(), "invalid args `durationSeconds` for command `record_and_transcribe_debug_clip`: command "
                       "record_and_transcribe_debug_clip missing required key durationSeconds"},
      {json::array({4}), "invalid args `durationSeconds` for command `record_and_transcribe_debug_clip`: command "
                         "record_and_transcribe_debug_clip missing required key durationSeconds"},
      {{{"durationSeconds", "4"}},
       "invalid args `durationSeconds` for command `record_and_transcribe_debug_clip`: invalid type: string \"4\", "
       "expected f64"},
      {{{"durationSeconds", 4}, {"deviceIndex", 2.5}},
       "invalid args `deviceIndex` for command `record_and_transcribe_debug_clip`: invalid type: floating point "
       "`2.5`, expected u32"},
      {{{"durationSeconds", 4}, {"deviceIndex", -1}},
       "invalid args `deviceIndex` for command `record_and_transcribe_debug_clip`: invalid value: integer `-1`, "
       "expected u32"},
      {{{"durationSeconds", 4}, {"deviceIndex", 4294967296}},
       "invalid args `deviceIndex` for command `record_and_transcribe_debug_clip`: invalid value: integer "
       "`4294967296`, expected u32"},
      {{{"durationSeconds", 4}, {"deviceIndex", "3"}},
       "invalid args `deviceIndex` for command `record_and_transcribe_debug_clip`: invalid type: string \"3\", "
       "expected u32"},
  };
  for (const auto& [arguments, error] : cases) {
    EXPECT_EQ(error_for(arguments), error) << arguments.dump();
  }
  // No run was recorded, so every case failed during decoding, before any recording began.
  EXPECT_TRUE(worker.runs().empty());
}

TEST_F(DebugClipArguments, GoodArgumentsReachTheRecording) {
  // The recording fails at once; its command line shows what was decoded.
  testing::FixtureScenario worker(test_name(), {{"record", {{"exit", 1}, {"stderr", "stop here"}}}});
  // Each case pairs arguments with the end of the command line they should produce. A null
  // deviceIndex acts as an absent one and adds no --device. A duration of 4.0 prints as "4". A
  // negative duration is not rejected. 4294967295, the largest u32, is accepted.
  const std::pair<json, std::vector<std::string>> cases[] = {
      {{{"durationSeconds", 4}}, {"--duration", "4", "--samplerate", "16000"}},
      {{{"durationSeconds", 4.0}, {"deviceIndex", nullptr}}, {"--duration", "4", "--samplerate", "16000"}},
      {{{"durationSeconds", 2.5}, {"deviceIndex", 2}}, {"--duration", "2.5", "--samplerate", "16000", "--device", "2"}},
      {{{"durationSeconds", -1}, {"deviceIndex", 4294967295}},
       {"--duration", "-1", "--samplerate", "16000", "--device", "4294967295"}},
  };
  for (const auto& [arguments, tail] : cases) {
    EXPECT_EQ(error_for(arguments), "stop here") << arguments.dump();
  }
  const auto runs = worker.runs();
  // One run per case proves that no good argument set was stopped early.
  ASSERT_EQ(runs.size(), std::size(cases));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // The first four elements of each command line are skipped and only the tail is compared.
    EXPECT_EQ(std::vector<std::string>(runs[i].begin() + 4, runs[i].end()), cases[i].second) << i;
  }
}

// The arguments are valid, so the only failure left is the absent state.
TEST(WorkerDispatch, TheDebugClipNeedsTheState) {
  const auto [shell, app] = platform::testing::make_fake_app();
  const auto reply = call(app, "record_and_transcribe_debug_clip", {{"durationSeconds", 4}});
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->success);
  EXPECT_EQ(reply->body,
            "state not managed for field `state` on command `record_and_transcribe_debug_clip`. You must call "
            "`.manage()` before using this command");
}

} // namespace
} // namespace vantelo::app
