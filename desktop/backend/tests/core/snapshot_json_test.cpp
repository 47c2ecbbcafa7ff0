/*
 * Pins down the JSON form of AppSnapshot: the exact bytes of the compact and pretty writers, that
 * a written text reads back to an equal snapshot and the same bytes, how missing, unknown and
 * positional (array) fields are read, and the exact error text, with line and column, for each
 * rejected input. default_compact and snapshot_with_one_entry supply the expected compact text of
 * make_default_snapshot and a snapshot whose one transcript needs escaping. The last two tests
 * feed already parsed nlohmann or page JSON values to the command-argument readers. They check
 * that these readers accept and reject the same values as the state file reader, with the same
 * message minus its position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records.hpp"
#include "core/snapshot_json.hpp"
#include "platform/page_json.hpp"

namespace {

using namespace vantelo::core;

// Expected compact output of make_default_snapshot: keys in declaration order, no spaces, an empty
// microphone_device_index written as null and an empty history as []. Any change to a default or
// to the field order must be mirrored here.
const std::string default_compact =
    "{\"product_name\":\"Vantelo\",\"status\":\"idle\",\"status_message\":\"Idle and ready for local dictation.\","
    "\"storage_path\":\"\",\"settings\":{\"hold_to_talk_hotkey\":\"Ctrl+Alt+Backspace\",\"toggle_hotkey\":"
    "\"Ctrl+Alt+Space\",\"silence_timeout_ms\":1800,\"play_sounds\":true,\"auto_paste\":true,\"preserve_clipboard\":"
    "true,\"engine_name\":\"faster-whisper\",\"microphone_name\":\"Default System Microphone\","
    "\"microphone_device_index\":null,\"active_model\":\"small.en\",\"active_device_backend\":\"cpu\","
    "\"compute_type\":\"int8\",\"beam_size\":5,\"language\":\"en\",\"cleanup_mode\":\"light\",\"phrase_hints\":\"\"},"
    "\"transcript_history\":[]}";

// Differs from the defaults in status, storage path and a set device index, and adds one history
// entry whose transcript holds non-ASCII bytes, a tab, a control byte and quotes, so the writer
// has to escape some of them.
AppSnapshot snapshot_with_one_entry() {
  AppSnapshot snapshot = make_default_snapshot();
  snapshot.status = RecordingState::error;
  snapshot.storage_path = "/data/quillet/state.json";
  snapshot.settings.microphone_device_index = 3;
  snapshot.transcript_history.push_back(
      TranscriptEntry{"entry-1", "2026-03-14 09:26:53", CaptureMode::toggle, 5300, "caf\xC3\xA9\t\x01 \"ok\"", true});
  return snapshot;
}

TEST(SnapshotJson, CompactFormOfTheDefaults) {
  EXPECT_EQ(write_app_snapshot_json(make_default_snapshot()), default_compact);
}

// Pretty output indents two spaces per level and writes ": " after each key. Fragments are located
// with find, and only the tail of the one-entry text is compared in full.
TEST(SnapshotJson, PrettyFormOfEmptyAndOneEntryHistory) {
  const std::string empty = write_app_snapshot_json_pretty(make_default_snapshot());
  EXPECT_NE(empty.find("\n  \"transcript_history\": []\n}"), std::string::npos);
  EXPECT_EQ(empty.substr(0, 30), "{\n  \"product_name\": \"Vantelo\",");
  EXPECT_NE(empty.find("\n  \"settings\": {\n    \"hold_to_talk_hotkey\": \"Ctrl+Alt+Backspace\",\n"), std::string::npos);
  EXPECT_NE(empty.find("\n    \"phrase_hints\": \"\"\n  },\n"), std::string::npos);

  const std::string one = write_app_snapshot_json_pretty(snapshot_with_one_entry());
  const std::string tail =
      "  \"transcript_history\": [\n"
      "    {\n"
      "      \"id\": \"entry-1\",\n"
      "      \"created_at\": \"2026-03-14 09:26:53\",\n"
      "      \"mode\": \"toggle\",\n"
      "      \"duration_ms\": 5300,\n"
      "      \"transcript\": \"caf\xC3\xA9\\t\\u0001 \\\"ok\\\"\",\n"
      "      \"inserted\": true\n"
      "    }\n"
      "  ]\n"
      "}";
  // Keeps substr from throwing if the output were shorter than the expected tail.
  ASSERT_GE(one.size(), tail.size());
  EXPECT_EQ(one.substr(one.size() - tail.size()), tail);
  EXPECT_NE(one.find("\"microphone_device_index\": 3,"), std::string::npos);
}

// Each snapshot goes pretty text, then read, then equal snapshot, then pretty text with identical
// bytes. The compact text must also read back to the same snapshot, so the reader accepts both
// layouts.
TEST(SnapshotJson, RoundTripGivesTheSameBytes) {
  for (const AppSnapshot& snapshot : {make_default_snapshot(), snapshot_with_one_entry()}) {
    const std::string text = write_app_snapshot_json_pretty(snapshot);
    auto back = read_app_snapshot_json(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, snapshot);
    EXPECT_EQ(write_app_snapshot_json_pretty(*back), text);
    auto compact_back = read_app_snapshot_json(write_app_snapshot_json(snapshot));
    ASSERT_TRUE(compact_back);
    EXPECT_EQ(*compact_back, snapshot);
  }
}

// An empty object, an empty array and whitespace-padded braces all read as the defaults. Every
// field is optional, and a positional array with no elements is allowed.
TEST(SnapshotJson, MissingKeysTakeTheirDefaults) {
  for (const char* text : {"{}", "[]", " \n{ }\t\r\n"}) {
    auto read = read_app_snapshot_json(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, make_default_snapshot()) << text;
  }
  // A partial settings object overrides only the key it names: beam_size 3 replaces 5, and every
  // other setting stays at its default.
  auto beam = read_app_snapshot_json("{\"settings\":{\"beam_size\":3}}");
  ASSERT_TRUE(beam);
  Settings expected = make_default_settings();
  expected.beam_size = 3;
  EXPECT_EQ(beam->settings, expected);

  // History entries may be objects or positional arrays; absent fields become empty strings,
  // hold_to_talk, 0 and false. The array ["entry-8","t","toggle"] fills id, created_at and mode in
  // that order.
  auto entry = read_app_snapshot_json("{\"transcript_history\":[{\"id\":\"entry-9\"},[\"entry-8\",\"t\",\"toggle\"]]}");
  ASSERT_TRUE(entry) << entry.error();
  ASSERT_EQ(entry->transcript_history.size(), 2U);
  EXPECT_EQ(entry->transcript_history[0], (TranscriptEntry{"entry-9", "", CaptureMode::hold_to_talk, 0, "", false}));
  EXPECT_EQ(entry->transcript_history[1], (TranscriptEntry{"entry-8", "t", CaptureMode::toggle, 0, "", false}));

  // Positional snapshot order is product_name, status, status_message, storage_path, settings. The
  // nested ["a","b",7] sets the two hotkeys and silence_timeout_ms to 7 and leaves beam_size at 5.
  auto positional = read_app_snapshot_json("[\"Name\",\"recording\",\"msg\",\"p\",[\"a\",\"b\",7]]");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->status, RecordingState::recording);
  EXPECT_EQ(positional->settings.silence_timeout_ms, 7U);
  EXPECT_EQ(positional->settings.beam_size, 5U);
}

// Unknown keys at the top, inside settings and inside an entry are skipped whatever their value. A
// mode may be a one-key map such as {"toggle":null} as well as a string, and nothing unknown
// survives a write.
TEST(SnapshotJson, UnknownKeysAtAnyLevelAreDropped) {
  auto read = read_app_snapshot_json(
      "{\"future\":{\"x\":[1,{\"y\":null}]},\"settings\":{\"theme\":\"dark\",\"beam_size\":2},"
      "\"transcript_history\":[{\"id\":\"entry-1\",\"tags\":[\"a\"],\"mode\":{\"toggle\":null}}]}");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->transcript_history[0].mode, CaptureMode::toggle);
  const std::string written = write_app_snapshot_json(*read);
  for (const char* key : {"future", "theme", "tags"}) {
    EXPECT_EQ(written.find(key), std::string::npos) << key;
  }
}

// Every bad input must fail with exactly this text. The line is 1-based and the column is that of
// the last character consumed, for example 16 is the closing quote of "Idle" in {"status":"Idle"},
// and column 0 means nothing was read. Duplicate keys, a null status and a float even when
// integral (1800.0) are rejected. A value over u64 is reported as floating point. A 17-element
// settings array is reported as trailing characters where its 17th element begins.
TEST(SnapshotJson, ReadingFailures) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"{\"status\":\"idle\",\n\"status\":\"idle\"}", "duplicate field `status` at line 2 column 8"},
      {"{\"status\":null}", "expected value at line 1 column 11"},
      {"{\"product_name\":null}", "invalid type: null, expected a string at line 1 column 20"},
      {"{\"status\":\"Idle\"}",
       "unknown variant `Idle`, expected one of `idle`, `recording`, `transcribing`, `error` at line 1 column 16"},
      {"{\"transcript_history\":[{\"mode\":\"Toggle\"}]}",
       "unknown variant `Toggle`, expected `hold_to_talk` or `toggle` at line 1 column 39"},
      {"{\"transcript_history\":[{\"mode\":{\"toggle\":true}}]}",
       "invalid type: boolean `true`, expected unit at line 1 column 45"},
      {"{\"transcript_history\":[{\"inserted\":\"yes\"}]}",
       "invalid type: string \"yes\", expected a boolean at line 1 column 40"},
      {"{\"transcript_history\":[{\"duration_ms\":1.5}]}",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 41"},
      {"{\"transcript_history\":[{\"duration_ms\":18446744073709551616}]}",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 58"},
      {"{\"transcript_history\":{}}", "invalid type: map, expected a sequence at line 1 column 22"},
      {"{\"transcript_history\":[5]}", "invalid type: integer `5`, expected struct TranscriptEntry at line 1 column 24"},
      {"{\"settings\":\"x\"}", "invalid type: string \"x\", expected struct Settings at line 1 column 15"},
      {"true", "invalid type: boolean `true`, expected struct AppSnapshot at line 1 column 4"},
      {"{\"settings\":{\"silence_timeout_ms\":1800.0}}",
       "invalid type: floating point `1800.0`, expected u32 at line 1 column 40"},
      {"{\"settings\":{\"silence_timeout_ms\":-1}}", "invalid value: integer `-1`, expected u32 at line 1 column 36"},
      {"{\"settings\":{\"silence_timeout_ms\":4294967296}}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 44"},
      {"{\"settings\":{\"play_sounds\":null}}", "invalid type: null, expected a boolean at line 1 column 31"},
      {"{\"settings\":[\"a\",\"b\",1,true,true,true,\"e\",\"m\",null,\"s\",\"c\",\"i\",5,\"en\",\"light\",\"\",\"x\"]}",
       "trailing characters at line 1 column 82"},
  };
  // ASSERT_FALSE stops at the first input that unexpectedly reads; each failure message names the
  // input text.
  for (const auto& [text, message] : cases) {
    auto read = read_app_snapshot_json(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
}

// 4294967295 is the largest silence_timeout_ms accepted, one more fails above. Null and 0 are
// distinct device indexes. A 16-element settings array is the full positional form: element 4 is
// play_sounds, 9 the device index and 16 phrase_hints.
TEST(SnapshotJson, AcceptedValueEdges) {
  auto max = read_app_snapshot_json("{\"settings\":{\"silence_timeout_ms\":4294967295,\"microphone_device_index\":null}}");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->settings.silence_timeout_ms, 4294967295U);
  EXPECT_FALSE(max->settings.microphone_device_index);
  auto index = read_app_snapshot_json("{\"settings\":{\"microphone_device_index\":0}}");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->settings.microphone_device_index, 0U);
  auto sixteen = read_app_snapshot_json(
      "{\"settings\":[\"a\",\"b\",1,false,true,true,\"e\",\"m\",2,\"s\",\"c\",\"i\",6,\"en\",\"light\",\"h\"]}");
  ASSERT_TRUE(sixteen) << sixteen.error();
  EXPECT_EQ(sixteen->settings.phrase_hints, "h");
  EXPECT_EQ(sixteen->settings.microphone_device_index, 2U);
  EXPECT_FALSE(sixteen->settings.play_sounds);
}

// These readers take an already parsed nlohmann value, so their errors carry no line or column,
// and a 17-element settings array is reported by its length rather than as trailing characters.
TEST(SnapshotJson, CommandArgumentReaders) {
  const auto settings_error = [](const char* text) {
    auto read = read_settings_json_value(nlohmann::json::parse(text));
    return read ? std::string("<read>") : read.error();
  };
  EXPECT_EQ(settings_error("[\"a\",\"b\",1,true,true,true,\"e\",\"m\",null,\"s\",\"c\",\"i\",5,\"en\",\"light\",\"\",\"x\"]"),
            "invalid length 17, expected fewer elements in array");
  EXPECT_EQ(settings_error("{\"microphone_device_index\":-1}"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(settings_error("{\"beam_size\":2.5}"), "invalid type: floating point `2.5`, expected u32");
  EXPECT_EQ(settings_error("{\"beam_size\":4294967296}"), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(settings_error("{\"language\":null}"), "invalid type: null, expected a string");
  EXPECT_EQ(settings_error("{\"auto_paste\":\"no\"}"), "invalid type: string \"no\", expected a boolean");
  EXPECT_EQ(settings_error("\"x\""), "invalid type: string \"x\", expected struct Settings");

  auto partial = read_settings_json_value(nlohmann::json::parse("{\"beam_size\":4294967295,\"unknown\":{\"a\":[]}}"));
  ASSERT_TRUE(partial);
  Settings expected = make_default_settings();
  expected.beam_size = 4294967295U;
  EXPECT_EQ(*partial, expected);
  // A 3-element array sets only the two hotkeys and the timeout. The reader keeps 0 as given
  // instead of replacing it, and language stays at "en".
  auto short_array = read_settings_json_value(nlohmann::json::parse("[\"h\",\"t\",0]"));
  ASSERT_TRUE(short_array);
  EXPECT_EQ(short_array->silence_timeout_ms, 0U);
  EXPECT_EQ(short_array->language, "en");

  // A state reads from a plain string or from a map with exactly one key whose value is null. An
  // empty expected message marks the inputs that must read as transcribing.
  const std::vector<std::pair<std::string, std::string>> status_cases = {
      {"\"transcribing\"", ""},
      {"{\"transcribing\":null}", ""},
      {"\"Recording\"", "unknown variant `Recording`, expected one of `idle`, `recording`, `transcribing`, `error`"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"{}", "invalid value: map, expected map with a single key"},
      {"{\"idle\":null,\"error\":null}", "invalid value: map, expected map with a single key"},
      {"{\"idle\":1}", "invalid type: integer `1`, expected unit"},
  };
  for (const auto& [text, message] : status_cases) {
    auto read = read_recording_state_value(nlohmann::json::parse(text));
    if (message.empty()) {
      ASSERT_TRUE(read) << text;
      EXPECT_EQ(*read, RecordingState::transcribing);
    } else {
      ASSERT_FALSE(read) << text;
      EXPECT_EQ(read.error(), message) << text;
    }
  }
  EXPECT_EQ(read_capture_mode_value(nlohmann::json::parse("{\"toggle\":null}")), CaptureMode::toggle);
  EXPECT_EQ(read_capture_mode_value(nlohmann::json::parse("\"hold\"")).error(),
            "unknown variant `hold`, expected `hold_to_talk` or `toggle`");
}

TEST(SnapshotJson, ArgumentsReadNumbersAsTheStateFileDoes) {
  // The same number under the same key fails, or reads, alike in both readers;
  // the state file's messages add only the position.
  for (const std::string number : {"-0", "-0.0", "0", "-1", "2.5", "1e2", "4294967296", "18446744073709551616"}) {
    // The same number goes through the state file reader and through parse_page_json followed by
    // read_settings_json_value.
    auto from_file = read_app_snapshot_json("{\"settings\":{\"beam_size\":" + number + "}}");
    auto from_page = read_settings_json_value(vantelo::platform::parse_page_json("{\"beam_size\":" + number + "}"));
    ASSERT_EQ(from_file.has_value(), from_page.has_value()) << number;
    if (!from_page) {
      // The file reader's message, cut before its " at line " suffix, must equal the page reader's
      // message.
      EXPECT_EQ(from_file.error().substr(0, from_file.error().find(" at line ")), from_page.error()) << number;
    }
  }
  // parse_page_json keeps -0 as a float, so the error names floating point `-0.0` rather than an
  // integer.
  EXPECT_EQ(read_settings_json_value(vantelo::platform::parse_page_json("{\"beam_size\":-0}")).error(),
            "invalid type: floating point `-0.0`, expected u32");

  // A leading zero after the sign makes the whole text unparseable, which gives a discarded value
  // rather than an exception.
  const nlohmann::json negative_zero = vantelo::platform::parse_page_json("{\"a\":[-0,\"-0\",-0e1,-05]}");
  EXPECT_TRUE(negative_zero.is_discarded()) << "-05 is no number";
  // -0 and -0e1 become floats with the sign bit set. The -0 inside a string with an escaped quote
  // stays text, 0 stays unsigned and 1E-0 is 1.0.
  const nlohmann::json call = vantelo::platform::parse_page_json("{\"a\":[-0,\"x\\\"-0\",-0e1,-0.5,0,1E-0]}");
  ASSERT_FALSE(call.is_discarded());
  EXPECT_EQ(call["a"][0].type(), nlohmann::json::value_t::number_float);
  EXPECT_TRUE(std::signbit(call["a"][0].get<double>()));
  EXPECT_EQ(call["a"][1], "x\"-0");
  EXPECT_TRUE(std::signbit(call["a"][2].get<double>()));
  EXPECT_EQ(call["a"][3], -0.5);
  EXPECT_EQ(call["a"][4].type(), nlohmann::json::value_t::number_unsigned);
  EXPECT_EQ(call["a"][5], 1.0);
}

} // namespace
