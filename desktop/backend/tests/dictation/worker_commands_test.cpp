/*
 * Tests the functions that run the speech worker script as a child process and read its replies.
 * Most tests build a FixtureScenario that scripts, per sub-command, what the fixture worker prints
 * and how it exits, then call the function and check both its result and the argument lists the
 * scenario recorded. Transcription, health check and device listing share one way of reading a
 * run: only standard output is the reply, and a failed run reports its standard error, trimmed and
 * bounded. The DebugClip fixture covers recording then transcribing, two runs in that order that
 * must leave the saved state as it was.
 */
#include "dictation/worker_commands.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/snapshot_store.hpp"
#include "dictation/project_paths.hpp"
#include "worker_fixture.hpp"

namespace vantelo::dictation {
namespace {

using nlohmann::json;
using testing::after_script;
using testing::FixtureScenario;
using Args = std::vector<std::string>;

// Each scenario is named after the running test, read from googletest's current test info.
std::string test_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

const std::filesystem::path fixture_root(VANTELO_FIXTURE_ROOT);
// Every recorded run starts with this script path; after_script drops it when a test compares only
// the sub-command and its options.
const std::string worker_script = testing::path_text(fixture_root / "workers" / "faster_whisper_worker.py");

// The text keeps leading, doubled and trailing spaces and a line break, so a test can tell the raw
// reply text from a cleaned one.
constexpr const char* transcription_reply =
    "{\"status\":\"ok\",\"backend\":\"fixture\",\"model\":\"small.en\",\"language\":\"en\","
    "\"language_probability\":0.9,\"duration\":1.5,\"text\":\"  send the\\n build  status \"}\n";
constexpr const char* health_reply =
    "{\"status\":\"ok\",\"backend\":\"fixture\",\"python\":\"3\",\"worker\":\"w\",\"version\":\"1\",\"note\":\"\"}";
constexpr const char* recording_reply =
    "{\"status\":\"ok\",\"output\":\"o\",\"duration\":4,\"samplerate\":16000,\"device\":null}";

// Starts from the default settings, which the expected argument lists show as model small.en,
// device cpu, compute type int8, language en and beam size 5.
core::Settings settings_with_hints(std::string hints) {
  core::Settings settings = core::make_default_settings();
  settings.phrase_hints = std::move(hints);
  return settings;
}

// Values with spaces or commas, such as "/tmp/a capture.wav" and "medium en", must each arrive as
// one argument, and the reply's text comes back unchanged, spaces and line break included.
TEST(WorkerCommands, TranscribeHandsEverySettingOverAsOneArgument) {
  FixtureScenario scenario(test_name(), {{"transcribe", {{"stdout", transcription_reply}}}});
  core::Settings settings = settings_with_hints("Vantelo, build status");
  settings.active_model = "medium en";
  settings.beam_size = 12;
  const auto reply = run_transcription_worker("/tmp/a capture.wav", settings);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->text, "  send the\n build  status ");

  const auto runs = scenario.runs();
  ASSERT_EQ(runs.size(), 1U);
  EXPECT_EQ(runs[0], (Args{worker_script, "transcribe", "--audio", "/tmp/a capture.wav", "--model", "medium en",
                           "--device", "cpu", "--compute-type", "int8", "--language", "en", "--beam-size", "12",
                           "--hotwords", "Vantelo, build status"}));
}

TEST(WorkerCommands, BlankPhraseHintsLeaveOutTheHotwords) {
  FixtureScenario scenario(test_name(), {{"transcribe", {{"stdout", transcription_reply}}}});
  // Empty text, ASCII white space and Unicode white space alone (ideographic and no-break space)
  // all count as blank, so no --hotwords pair is passed.
  for (const char* hints : {"", " \t\n", "\xE3\x80\x80\xC2\xA0"}) {
    ASSERT_TRUE(run_transcription_worker("/tmp/c.wav", settings_with_hints(hints)));
  }
  for (const auto& run : scenario.runs()) {
    EXPECT_EQ(after_script(run), (Args{"transcribe", "--audio", "/tmp/c.wav", "--model", "small.en", "--device",
                                       "cpu", "--compute-type", "int8", "--language", "en", "--beam-size", "5"}));
  }
}

TEST(WorkerCommands, HealthAndDevicesRunTheirSubCommands) {
  FixtureScenario scenario(
      test_name(),
      {{"healthcheck", {{"stdout", health_reply}}},
       {"list-devices",
        {{"stdout", "{\"status\":\"ok\",\"devices\":[{\"name\":\"vmic\",\"index\":3,\"max_input_channels\":1,"
                    "\"default_samplerate\":16000}]}"}}}});
  const auto health = run_engine_healthcheck();
  ASSERT_TRUE(health) << health.error();
  EXPECT_EQ(health->backend, "fixture");
  const auto devices = list_audio_input_devices();
  ASSERT_TRUE(devices) << devices.error();
  // The one device must read as name vmic, index 3, one input channel and a 16000 rate; the runs
  // list keeps the calls in the order made.
  EXPECT_EQ(*devices, (std::vector<AudioInputDevice>{{"vmic", 3, 1, 16000.0}}));

  const auto runs = scenario.runs();
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(runs[0], (Args{worker_script, "healthcheck"}));
  EXPECT_EQ(runs[1], (Args{worker_script, "list-devices"}));
}

TEST(WorkerCommands, NoDevicesIsAnEmptyList) {
  FixtureScenario scenario(test_name(), {{"list-devices", {{"stdout", "{\"status\":\"ok\",\"devices\":[]}"}}}});
  const auto devices = list_audio_input_devices();
  ASSERT_TRUE(devices) << devices.error();
  EXPECT_TRUE(devices->empty());
  // An empty device list still writes valid JSON, an empty array.
  EXPECT_EQ(write_audio_input_device_list_json(*devices), "[]");
}

TEST(WorkerCommands, FailedRunsGiveTheirStandardErrorDecodedAndTrimmed) {
  struct Case {
    const char* name;
    json answer;
    std::string error;
  };
  // Blank standard error gives a fixed message for transcribe but an empty error for the other
  // two; otherwise the error is standard error trimmed of white space at both ends, Unicode white
  // space too, and the hex case expects U+FFFD replacement characters in the text.
  const Case cases[] = {
      {"transcribe", {{"exit", 1}}, "transcription worker failed without stderr output"},
      {"transcribe", {{"exit", 1}, {"stderr", " \n\t"}}, "transcription worker failed without stderr output"},
      {"healthcheck", {{"exit", 1}}, ""},
      {"list-devices", {{"exit", 1}, {"stderr", "\r\n "}}, ""},
      {"transcribe", {{"exit", 2}, {"stderr", "\n  model not found\r\n"}}, "model not found"},
      {"list-devices", {{"exit", 1}, {"stderr", "\xE3\x80\x80no audio stack\xC2\xA0\n"}}, "no audio stack"},
      {"healthcheck", {{"exit", 1}, {"stderr_hex", "0a62616420ff6279746520c3"}}, "bad \xEF\xBF\xBD" "byte \xEF\xBF\xBD"},
      // Standard output does not count when the run failed.
      {"healthcheck", {{"exit", 1}, {"stdout", health_reply}, {"stderr", "broken"}}, "broken"},
  };
  for (const Case& c : cases) {
    FixtureScenario scenario(test_name(), {{c.name, c.answer}});
    std::string error;
    // Picks the function under test by the case's sub-command name; each case gets a fresh
    // scenario.
    if (std::string(c.name) == "transcribe") {
      error = testing::error_text(run_transcription_worker("/tmp/c.wav", core::make_default_settings()));
    } else if (std::string(c.name) == "healthcheck") {
      error = testing::error_text(run_engine_healthcheck());
    } else {
      error = testing::error_text(list_audio_input_devices());
    }
    EXPECT_EQ(error, c.error) << c.name << " " << c.answer.dump();
  }
}

TEST(WorkerCommands, OnlyStandardOutputIsTheReply) {
  // Megabytes on standard error are drained and dropped on success.
  FixtureScenario noisy(test_name(),
                       {{"healthcheck", {{"stdout", health_reply}, {"stderr", "warning: noise\n"}, {"stderr_repeat", 300000}}}});
  EXPECT_TRUE(run_engine_healthcheck());

  // A log line before the JSON makes the reply fail at its first character, so the reply is parsed
  // whole rather than searched for JSON.
  FixtureScenario logged(test_name(), {{"healthcheck", {{"stdout", std::string("loading\n") + health_reply}}}});
  EXPECT_EQ(testing::error_text(run_engine_healthcheck()), "expected value at line 1 column 1");

  // No output at all fails as an empty document, at column 0.
  FixtureScenario silent(test_name(), {{"healthcheck", json::object()}});
  EXPECT_EQ(testing::error_text(run_engine_healthcheck()), "EOF while parsing a value at line 1 column 0");
}

TEST(WorkerCommands, AFloodOfOutputIsReadToItsEndAndBounded) {
  const std::string shortened = "[standard error shortened to its last 65536 bytes]";
  const std::string block = "\xE2\x96\x87";  // three bytes
  struct Case {
    const char* what;
    json answer;
    std::string error;
  };
  // Kept standard error is bounded at 65536 bytes: 65535 'a's plus a newline fit exactly and trim
  // to the 'a's, while one more byte at the front is dropped and the notice line goes first.
  const Case cases[] = {
      {"standard error of exactly the bound is whole",
       {{"exit", 1}, {"stderr", std::string(65535, 'a') + "\n"}},
       std::string(65535, 'a')},
      {"one byte more is shortened",
       {{"exit", 1}, {"stderr", "b" + std::string(65535, 'a') + "\n"}},
       shortened + "\n" + std::string(65535, 'a')},
      // The last 65536 bytes begin inside a character, two bytes before the
      // next one: those two go, and the traceback's last line stays.
      {"a traceback after megabytes of progress",
       {{"exit", 1}, {"stderr", block}, {"stderr_repeat", 100000}, {"stderr_end", "\nRuntimeError: boom\n"}},
       shortened + "\n" + [&] {
         // 100000 three-byte blocks plus the 20-byte ending make 300020 bytes; the last 65536 hold
         // the ending and 65516 block bytes, that is 21838 whole blocks after the 2 bytes of a cut
         // character.
         std::string blocks;
         for (int i = 0; i < 21838; ++i) {
           blocks += block;
         }
         return blocks;
       }() + "\nRuntimeError: boom"},
      {"nothing but white space at the end",
       {{"exit", 1}, {"stderr", "x"}, {"stderr_repeat", 70000}, {"stderr_end", std::string(65536, ' ')}},
       shortened},
      {"a reply of exactly the bound reads",
       {{"stdout", transcription_reply + std::string((1 << 20) - std::string(transcription_reply).size(), ' ')}},
       "<succeeded>"},
      {"one byte more fails",
       {{"stdout", transcription_reply + std::string((1 << 20) + 1 - std::string(transcription_reply).size(), ' ')}},
       "speech worker wrote a reply longer than 1048576 bytes"},
      {"megabytes of standard output",
       {{"stdout", std::string(1 << 16, 'x')}, {"stdout_repeat", 64}},
       "speech worker wrote a reply longer than 1048576 bytes"},
  };
  // In the white-space case the last 65536 bytes are all spaces, so only the notice is left;
  // standard output is bounded at 1 << 20 = 1048576 bytes, a reply padded to exactly that parses,
  // one byte more fails, and 64 blocks of 65536 bytes are four times the bound.
  for (const Case& c : cases) {
    FixtureScenario scenario(test_name(), {{"transcribe", c.answer}});
    const std::string error =
        testing::error_text(run_transcription_worker("/tmp/c.wav", core::make_default_settings()));
    // Sizes are compared first so a mismatch in these long texts fails briefly; the full check
    // prints only the first and last 200 bytes.
    EXPECT_EQ(error.size(), c.error.size()) << c.what;
    EXPECT_TRUE(error == c.error) << c.what << ": " << error.substr(0, 200) << " ... "
                                  << error.substr(error.size() - std::min<std::size_t>(error.size(), 200));
  }
}

TEST(WorkerCommands, TheScriptMustBeThereForTheHealthCheck) {
  const std::filesystem::path dir = std::filesystem::path(VANTELO_TEST_TMP) / "worker_commands_test";
  std::filesystem::create_directories(dir);
  const std::filesystem::path present = fixture_root / "workers" / "faster_whisper_worker.py";  // a file on every platform
  // The first path is checked as the Python runtime and the second as the worker script, as the
  // two messages show; with both present the check succeeds.
  const WorkerProgram program{present, dir / "no-such-worker.py"};
  EXPECT_EQ(check_worker_files(program),
            std::unexpected("Worker script not found: " + testing::path_text(dir / "no-such-worker.py")));
  EXPECT_EQ(check_worker_files({dir / "no-python", present}),
            std::unexpected("Python worker runtime not found: " + testing::path_text(dir / "no-python")));
  EXPECT_TRUE(check_worker_files({present, present}));
}

TEST(WorkerCommands, DurationTextIsTheShortestPlainDecimal) {
  // No exponent form: 1e21 is written out in full, 1e-7 as 0.0000001, and whole numbers get no
  // decimal point.
  const std::pair<double, const char*> cases[] = {
      {4, "4"},       {2.5, "2.5"},     {0.1, "0.1"},          {-2.5, "-2.5"},
      {1e21, "1000000000000000000000"}, {1e-7, "0.0000001"},   {123456.789, "123456.789"},
      {0, "0"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(duration_text(value), text) << value;
  }
}

// The debug clip uses the fixture root's samples folder.
class DebugClip : public ::testing::Test {
protected:
  void SetUp() override {
    // Clearing the samples folder lets a test prove the clip was written by its own run; removing
    // the state file lets it prove nothing was saved.
    std::filesystem::remove_all(fixture_root / "samples");
    const auto dir = std::filesystem::path(VANTELO_TEST_TMP) / "debug-clip";
    std::filesystem::create_directories(dir);
    m_state_file = dir / "state.json";
    std::filesystem::remove(m_state_file);
  }

  // Builds a store over the test's state file from the default snapshot, with only the microphone
  // index chosen.
  std::unique_ptr<core::SnapshotStore> state_with_microphone(std::optional<std::uint32_t> index) {
    core::AppSnapshot snapshot = core::make_default_snapshot();
    snapshot.settings.microphone_device_index = index;
    return std::make_unique<core::SnapshotStore>(m_state_file, snapshot);
  }

  // The record run answers with write_wav for 0.5 seconds, so the clip file exists afterwards, as
  // the is_regular_file check expects.
  static json scenario() {
    return {{"record", {{"stdout", recording_reply}, {"write_wav", {{"seconds", 0.5}}}}},
            {"transcribe", {{"stdout", transcription_reply}, {"require_audio", true}}}};
  }

  std::filesystem::path m_state_file;
};

TEST_F(DebugClip, RecordsThenTranscribesTheClipAndCleansTheText) {
  FixtureScenario worker(test_name(), scenario());
  const auto state = state_with_microphone(std::nullopt);
  const auto before = core::get_app_snapshot(*state);
  const auto result = record_and_transcribe_debug_clip(*state, 4, std::nullopt);
  ASSERT_TRUE(result) << result.error();
  const std::string clip = testing::path_text(fixture_root / "samples" / "debug-live-capture.wav");
  // The text is cleaned as in light mode, collapsed and given a full stop, while model, language
  // and the 1.5 duration come straight from the transcription reply.
  EXPECT_EQ(*result, (DebugClipResult{clip, "send the build status.", "small.en", "en", 1.5}));
  EXPECT_TRUE(std::filesystem::is_regular_file(fixture_root / "samples" / "debug-live-capture.wav"));

  const auto runs = worker.runs();
  ASSERT_EQ(runs.size(), 2U);
  EXPECT_EQ(after_script(runs[0]), (Args{"record", "--output", clip, "--duration", "4", "--samplerate", "16000"}));
  // after_script gives transcribe, --audio, then the path, so index 2 must be the clip just
  // recorded.
  EXPECT_EQ(after_script(runs[1]).at(2), clip);
  // Nothing of the state changes and nothing is saved.
  EXPECT_EQ(core::get_app_snapshot(*state), before);
  EXPECT_FALSE(std::filesystem::exists(m_state_file));
}

TEST_F(DebugClip, TheDeviceComesFromTheArgumentThenTheSettings) {
  struct Case {
    std::optional<std::uint32_t> argument;
    std::optional<std::uint32_t> setting;
    double duration;
    Args tail;
  };
  // The argument wins over the setting, index 0 is a real device rather than none, and with
  // neither set no --device pair is passed.
  const Case cases[] = {
      {3, 1, 2.5, {"--duration", "2.5", "--samplerate", "16000", "--device", "3"}},
      {std::nullopt, 1, 4, {"--duration", "4", "--samplerate", "16000", "--device", "1"}},
      {0, std::nullopt, 4, {"--duration", "4", "--samplerate", "16000", "--device", "0"}},
      {std::nullopt, std::nullopt, 4, {"--duration", "4", "--samplerate", "16000"}},
  };
  for (const Case& c : cases) {
    FixtureScenario worker(test_name(), scenario());
    const auto state = state_with_microphone(c.setting);
    ASSERT_TRUE(record_and_transcribe_debug_clip(*state, c.duration, c.argument));
    const Args record = after_script(worker.runs().at(0));
    // Skipping record, --output and the clip path leaves the options that vary by case.
    EXPECT_EQ(Args(record.begin() + 3, record.end()), c.tail);
  }
}

TEST_F(DebugClip, ARecordReplyThatDoesNotReadStopsBeforeTranscribing) {
  json answers = scenario();
  // A device given as the integer 7 where a string is expected makes the record reply fail to
  // parse, and the single run shows transcribe never started.
  answers["record"]["stdout"] = "{\"status\":\"ok\",\"output\":\"o\",\"duration\":4,\"samplerate\":16000,\"device\":7}";
  FixtureScenario worker(test_name(), answers);
  const auto state = state_with_microphone(std::nullopt);
  EXPECT_EQ(testing::error_text(record_and_transcribe_debug_clip(*state, 4, std::nullopt)),
            "invalid type: integer `7`, expected a string at line 1 column 70");
  EXPECT_EQ(worker.runs().size(), 1U);
}

TEST_F(DebugClip, AFailedRecordingGivesItsStandardError) {
  FixtureScenario worker(test_name(), {{"record", {{"exit", 1}, {"stderr", "no input device\n"}}}});
  const auto state = state_with_microphone(std::nullopt);
  // The record run's standard error, trimmed of its newline, is the whole error.
  EXPECT_EQ(testing::error_text(record_and_transcribe_debug_clip(*state, 4, std::nullopt)), "no input device");
}

} // namespace
} // namespace vantelo::dictation
