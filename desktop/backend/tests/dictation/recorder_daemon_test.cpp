/*
 * Drives the recorder daemon client against the fixture daemon. Most tests first publish a
 * FixtureScenario that scripts what each daemon start replies, then read back the logged request
 * lines, each tagged with the number of the daemon run that read it. The tests cover the
 * ready-line check on start, the exact text of request lines, and strict reply parsing in object
 * and positional form. They also cover the slot's life: replacing a dead daemon, keeping it after
 * a bad reply, pairing replies with requests, overlong lines, a closed pipe, two threads and a
 * poisoned lock.
 */
#include "dictation/recorder_daemon.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/snapshot_store.hpp"
#include "dictation/daemon_protocol.hpp"
#include "dictation/dictation_state.hpp"
#include "scenario_file.hpp"
#include "../support/system_error_texts.hpp"

namespace vantelo::dictation {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FixtureScenario;

// A scenario with a single scripted daemon start.
json one_start(json start) { return json{{"recorder_daemon", {{"starts", json::array({std::move(start)})}}}}; }

// One entry per successive start, so a restart reads the next entry in the list.
json starts(std::vector<json> each) { return json{{"recorder_daemon", {{"starts", each}}}}; }

// The daemon's slot beside a snapshot store, as the application holds them;
// daemon requests never touch the store.
struct DaemonState : core::SnapshotStore, DictationState {
  // Both bases are the same object: the SnapshotStore base is built first because it is listed
  // first, and the DictationState base gets a reference to it.
  DaemonState()
      : core::SnapshotStore(std::filesystem::path(VANTELO_TEST_TMP) / "unused-state.json",
                            core::make_default_snapshot()),
        DictationState(static_cast<core::SnapshotStore&>(*this)) {}
};

// A fresh state for each test; the first request starts a daemon into its slot.
std::unique_ptr<DaemonState> make_state() { return std::make_unique<DaemonState>(); }

// True only when the lock is taken and the slot holds a daemon, so a failed lock counts as no
// daemon.
bool slot_holds_daemon(DictationState& state) {
  auto slot = state.recorder_daemon.lock();
  return slot && (*slot)->has_value();
}

// Waits until the daemon in the slot has ended (bounded, so a fault fails).
void await_daemon_exit(DictationState& state) {
  // Polls every 5 ms for at most 2000 rounds, about ten seconds, and holds the lock only inside
  // the inner block, so it is free during the sleep.
  for (int i = 0; i < 2000; ++i) {
    {
      auto slot = state.recorder_daemon.lock();
      // ASSERT_TRUE returns only from this helper, so a test that calls it goes on after the
      // failure.
      ASSERT_TRUE(slot && (*slot)->has_value());
      const auto status = (**slot)->child.poll_exit();
      // A status that poll_exit cannot give also ends the wait, as does an exited status; anything
      // else means the child still runs.
      if (!status || *status == platform::PipedChild::Status::exited) {
        return;
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  FAIL() << "the daemon did not exit";
}

// rfind from position 0 can only match at the start, so this tests the prefix without searching
// the rest.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(RecorderDaemonStart, ChecksTheReadyLine) {
  struct Case {
    std::string name;
    json start;
    std::optional<std::string> error;  // nullopt: starts
  };
  // Unicode white space around the ready line is accepted, and status is compared
  // case-sensitively. An error field's text becomes the start error even when it is empty, and
  // unparseable JSON fails with the parser's own message.
  const std::vector<Case> cases{
      {"plain", {{"ready", "{\"status\":\"ok\",\"event\":\"ready\"}\n"}}, std::nullopt},
      {"unicode white space around it",
       {{"ready", " \t\u00a0\u3000{\"status\":\"ok\",\"event\":\"ready\",\"device\":\"mic\"}\r\u2028\n"}},
       std::nullopt},
      {"no event", {{"ready", "{\"status\":\"ok\"}\n"}}, "recorder daemon did not start cleanly"},
      {"another event with an error", {{"ready", "{\"status\":\"ok\",\"event\":\"started\",\"error\":\"mic busy\"}\n"}},
       "mic busy"},
      {"status not ok with an empty error", {{"ready", "{\"status\":\"error\",\"error\":\"\"}\n"}}, ""},
      {"status in another case", {{"ready", "{\"status\":\"OK\",\"event\":\"ready\"}\n"}},
       "recorder daemon did not start cleanly"},
      {"an empty line", {{"ready", "\n"}}, "EOF while parsing a value at line 1 column 0"},
      {"exit before the ready line", {{"exit_before_ready", 1}}, "recorder daemon exited before reporting ready state"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case republishes the same scenario name, and its constructor clears the old logs, so
    // this start reads only this case's file.
    const FixtureScenario scenario("ready-line", one_start(c.start));
    auto daemon = start_recorder_daemon();
    if (!c.error) {
      EXPECT_TRUE(daemon.has_value()) << daemon.error();
    } else {
      ASSERT_FALSE(daemon.has_value());
      EXPECT_EQ(daemon.error(), *c.error);
    }
  }
}

TEST(RecorderDaemonRequests, WritesSortedCompactLines) {
  // Keys come out sorted with no spaces. A missing device is null, a device index becomes a
  // string, and non-ASCII text is written as is, unescaped. blocksize, max_seconds and samplerate
  // take the same values in both starts.
  EXPECT_EQ(write_daemon_request_line(make_start_request(u8"/caps/a \"b\" é.wav", std::nullopt, 0)),
            "{\"blocksize\":256,\"command\":\"start\",\"device\":null,\"max_seconds\":90,"
            "\"output\":\"/caps/a \\\"b\\\" é.wav\",\"samplerate\":16000,\"silence_timeout_ms\":0}\n");
  EXPECT_EQ(write_daemon_request_line(make_start_request("/c.wav", 0, 2500)),
            "{\"blocksize\":256,\"command\":\"start\",\"device\":\"0\",\"max_seconds\":90,\"output\":\"/c.wav\","
            "\"samplerate\":16000,\"silence_timeout_ms\":2500}\n");
  EXPECT_EQ(write_daemon_request_line(make_stop_request()), "{\"command\":\"stop\"}\n");
  EXPECT_EQ(write_daemon_request_line(make_status_request()), "{\"command\":\"status\"}\n");
}

TEST(RecorderDaemonReplies, AreReadStrictlyAndFailWithTheirOwnText) {
  struct Case {
    std::string line;
    std::string error_prefix;  // empty: the reply is accepted
  };
  // Each case is one scripted reply. Without an error field, a status that is not exactly "ok"
  // gets a generic text. Unknown keys are ignored, but field types must match. Duplicate keys,
  // trailing text and non-object forms are refused, and the parser's message starts the error.
  const std::vector<Case> cases{
      {"{\"status\":\"OK\"}\n", "recorder daemon command failed"},
      {"{\"status\":\"OK\",\"error\":\"device lost\"}\n", "device lost"},
      {"{\"status\":\"ok\",\"unknown\":[1,{\"deep\":null}],\"recording\":true}\n", ""},
      {"{\"status\":\"ok\",\"samplerate\":16000.5}\n", "invalid type: floating point `16000.5`, expected u32 at line 1"},
      {"{\"status\":null}\n", "invalid type: null, expected a string at line 1"},
      {"{\"status\":\"ok\",\"silence_ms\":-1}\n", "invalid value: integer `-1`, expected u64 at line 1"},
      {"{\"status\":\"ok\",\"auto_stopped\":\"true\"}\n", "invalid type: string \"true\", expected a boolean at line 1"},
      {"{\"recording\":false}\n", "missing field `status` at line 1"},
      {"{\"status\":\"ok\",\"status\":\"ok\"}\n", "duplicate field `status` at line 1"},
      {"[\"ok\",null]\n", "invalid length 2, expected struct RecorderDaemonResponse with 11 elements at line 1"},
      {"\"ok\"\n", "invalid type: string \"ok\", expected struct RecorderDaemonResponse at line 1"},
      {"{\"status\":\"ok\"} x\n", "trailing characters at line 1"},
      {"\u2003{\"status\":\"ok\"}\u00a0\r\n", ""},
  };
  json replies = json::array();
  for (const auto& c : cases) {
    replies.push_back({{"lines", {c.line}}});
  }
  // One daemon start serves every case in order, so each request is answered by the next scripted
  // line, and a failed parse must not cost the daemon.
  const FixtureScenario scenario("reply-table", one_start({{"replies", replies}}));
  auto state = make_state();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto reply = send_daemon_command(*state, make_status_request());
    if (c.error_prefix.empty()) {
      EXPECT_TRUE(reply.has_value()) << reply.error();
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_TRUE(starts_with(reply.error(), c.error_prefix)) << reply.error();
    }
    // A bad reply leaves the daemon in place.
    EXPECT_TRUE(slot_holds_daemon(*state));
  }
  // One logged request per case, all read by run 0, shows that no bad reply made the client start
  // another daemon.
  EXPECT_EQ(scenario.requests().size(), cases.size());
  for (const auto& [run, line] : scenario.requests()) {
    EXPECT_EQ(run, 0);
  }
}

TEST(RecorderDaemonReplies, ReadTheOptionalKeysInBothForms) {
  // The first reply is an object with an explicit null and an integer in a floating-point field;
  // the second is an 11-element array read by position.
  const FixtureScenario scenario(
      "reply-forms",
      one_start({{"replies",
                  {{{"lines", {"{\"status\":\"ok\",\"auto_stopped\":null,\"duration_seconds\":2}\n"}}},
                   {{"lines", {"[\"ok\",null,false,true,\"/o.wav\",16000,\"3\",1.5,24000,300,null]\n"}}}}}}));
  auto state = make_state();
  auto object = send_daemon_command(*state, make_stop_request());
  ASSERT_TRUE(object.has_value()) << object.error();
  // An explicit null reads as absent, the same as a missing key.
  EXPECT_FALSE(object->auto_stopped.has_value());
  // The integer 2 is accepted for duration_seconds and read as 2.0.
  EXPECT_EQ(object->duration_seconds, 2.0);
  EXPECT_FALSE(object->event.has_value());

  auto positional = send_daemon_command(*state, make_stop_request());
  ASSERT_TRUE(positional.has_value()) << positional.error();
  EXPECT_EQ(positional->auto_stopped, true);
  EXPECT_EQ(positional->samplerate, 16000U);
  EXPECT_EQ(positional->duration_seconds, 1.5);
  EXPECT_EQ(positional->silence_ms, 300U);
  EXPECT_FALSE(positional->error.has_value());
}

TEST(RecorderDaemonLifecycle, ADaemonThatDiedIsReplacedBeforeTheNextRequest) {
  // Start 0 exits after one request. Waiting for that exit makes the next request find a dead
  // child rather than race it.
  const FixtureScenario scenario("died-between", starts({{{"exit_after", 1}}, json::object()}));
  auto state = make_state();
  ASSERT_TRUE(send_daemon_command(*state, make_status_request()).has_value());
  await_daemon_exit(*state);

  auto reply = send_daemon_command(*state, make_status_request());
  ASSERT_TRUE(reply.has_value()) << reply.error();
  const auto requests = scenario.requests();
  ASSERT_EQ(requests.size(), 2U);
  // Run numbers count daemon starts from 0, so 1 is the replacement.
  EXPECT_EQ(requests[1].first, 1);  // the second request went to the new daemon
}

TEST(RecorderDaemonLifecycle, ADaemonThatExitsBeforeAnsweringEmptiesTheSlot) {
  // Start 0 exits on its first request without answering; start 1 runs with default behaviour.
  const FixtureScenario scenario("exit-on-request", starts({{{"replies", {{{"exit", 3}}}}}, json::object()}));
  auto state = make_state();
  auto reply = send_daemon_command(*state, make_stop_request());
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "recorder daemon closed before responding");
  // The dead daemon is dropped, so the next request starts a new one, which the log shows as run
  // 1.
  EXPECT_FALSE(slot_holds_daemon(*state));

  EXPECT_TRUE(send_daemon_command(*state, make_status_request()).has_value());
  const auto requests = scenario.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().first, 1);
}

TEST(RecorderDaemonLifecycle, AFailedRestartKeepsTheOldDaemonAndTheNextRequestTriesAgain) {
  // Start 0 serves one request and exits, start 1 exits before it is ready, and start 2 runs
  // normally.
  const FixtureScenario scenario("failed-restart",
                                  starts({{{"exit_after", 1}}, {{"exit_before_ready", 1}}, json::object()}));
  auto state = make_state();
  ASSERT_TRUE(send_daemon_command(*state, make_status_request()).has_value());
  await_daemon_exit(*state);

  auto failed = send_daemon_command(*state, make_status_request());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "recorder daemon exited before reporting ready state");
  // After the failed restart the slot still holds the exited daemon rather than nothing. The next
  // request finds it dead again and tries another start, which becomes run 2.
  EXPECT_TRUE(slot_holds_daemon(*state));

  EXPECT_TRUE(send_daemon_command(*state, make_status_request()).has_value());
  const auto requests = scenario.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().first, 2);
}

// Both lines are written for the first request. The client takes whichever line comes next and
// does not check which request it answers, so the leftover line answers the second request.
TEST(RecorderDaemonLifecycle, TwoLinesForOneRequestShiftThePairing) {
  const FixtureScenario scenario(
      "two-lines", one_start({{"replies", {{{"lines", {"{\"status\":\"ok\",\"output\":\"first\"}\n"
                                                       "{\"status\":\"ok\",\"output\":\"second\"}\n"}}}}}}));
  auto state = make_state();
  auto first = send_daemon_command(*state, make_status_request());
  auto second = send_daemon_command(*state, make_status_request());
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->output, "first");
  EXPECT_EQ(second->output, "second");
  // The third request reads the answer that the daemon gave the second.
  auto third = send_daemon_command(*state, make_status_request());
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->recording, false);
}

TEST(RecorderDaemonLifecycle, AnOverlongLineFailsItsRequestAndIsDroppedWhole) {
  // The bound is 1 << 20, or 1048576 bytes. padded(n) asks for n minus the reply's size in
  // padding, so the three lines are exactly at the bound, one byte past it, and 64 times it.
  constexpr std::size_t bound = std::size_t{1} << 20;
  const std::string reply = "{\"status\":\"ok\",\"output\":\"padded\"}\n";
  const auto padded = [&](std::size_t length) { return json{{"pad", length - reply.size()}, {"lines", {reply}}}; };
  const FixtureScenario scenario("overlong-line",
                                  one_start({{"replies", {padded(bound), padded(bound + 1), padded(64 * bound)}}}));
  auto state = make_state();

  auto at_bound = send_daemon_command(*state, make_status_request());
  ASSERT_TRUE(at_bound.has_value()) << at_bound.error();
  EXPECT_EQ(at_bound->output, "padded");
  // Both overlong lines fail with the same text and leave the daemon in the slot.
  for (int overlong = 0; overlong < 2; ++overlong) {
    auto refused = send_daemon_command(*state, make_status_request());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "recorder daemon wrote a line longer than 1048576 bytes");
    EXPECT_TRUE(slot_holds_daemon(*state));
  }
  // The rest of each long line is gone: the next request reads its own answer.
  auto next = send_daemon_command(*state, make_status_request());
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(next->output, std::nullopt);
  EXPECT_EQ(next->recording, false);
}

TEST(RecorderDaemonLifecycle, WritingToADaemonWithoutInputIsAnErrorTextNotADeath) {
  const FixtureScenario scenario(
      "closed-input", one_start({{"replies", {{{"lines", {"{\"status\":\"ok\"}\n"}}, {"close_input", 3}}}}}));
  auto state = make_state();
  ASSERT_TRUE(send_daemon_command(*state, make_status_request()).has_value());
  // The daemon is alive but reads no more: the write fails on the pipe.
  auto reply = send_daemon_command(*state, make_status_request());
  ASSERT_FALSE(reply.has_value());
  // system_error_text picks between the POSIX text and the Windows code, depending on the platform
  // the test is built for.
  EXPECT_EQ(reply.error(), testing::system_error_text("Broken pipe (os error 32)", testing::win32::pipe_being_closed));
  // A failed write leaves the daemon in its slot as well.
  EXPECT_TRUE(slot_holds_daemon(*state));
}

TEST(RecorderDaemonLifecycle, RequestsFromTwoThreadsEachGetTheirOwnReply) {
  const FixtureScenario scenario("two-threads", one_start(json::object()));
  auto state = make_state();
  // Each thread sends 25 start requests with outputs only it uses. The reply carries the same
  // output back, so a reply read by the wrong thread shows up as a mismatch.
  auto run = [&state](const std::string& prefix, std::vector<std::string>& mismatches) {
    for (int i = 0; i < 25; ++i) {
      const std::string output = prefix + std::to_string(i) + ".wav";
      auto reply = send_daemon_command(*state, make_start_request(output, std::nullopt, 0));
      if (!reply || reply->output != output) {
        mismatches.push_back(output);
      }
    }
  };
  std::vector<std::string> mismatches_a;
  std::vector<std::string> mismatches_b;
  // Each thread writes only its own vector, so the vectors need no lock between them.
  std::thread a(run, "/a/", std::ref(mismatches_a));
  std::thread b(run, "/b/", std::ref(mismatches_b));
  a.join();
  b.join();
  EXPECT_TRUE(mismatches_a.empty());
  EXPECT_TRUE(mismatches_b.empty());
  // 25 logged requests from each thread.
  EXPECT_EQ(scenario.requests().size(), 50U);
}

TEST(RecorderDaemonLifecycle, APoisonedLockFailsTheRequest) {
  auto state = make_state();
  // The guard is destroyed while the exception unwinds out of the block. The expected error shows
  // that this poisons the lock for the next caller.
  try {
    auto slot = state->recorder_daemon.lock();
    throw std::runtime_error("failure while holding the daemon");
  } catch (const std::runtime_error&) {
  }
  auto reply = send_daemon_command(*state, make_status_request());
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "poisoned lock: another task failed inside");
}

} // namespace
} // namespace vantelo::dictation
