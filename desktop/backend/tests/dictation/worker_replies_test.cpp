/*
 * Tests the readers that turn the worker's JSON replies into structs and the writers that turn
 * structs back into JSON. The readers take a reply either as an object keyed by field name or as
 * an array giving the fields in declaration order. They fail with a message naming the field, the
 * expected type or element count, and the line and column where reading stopped. Whole structs and
 * whole error strings are compared, so any change to a message's wording or position shows up
 * here.
 */
#include "dictation/worker_replies.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vantelo::dictation {
namespace {

// Gives the reader's error text, or "<read>" on success, so a failed expectation prints two
// strings rather than a bare boolean.
std::string error_of(const auto& result) { return result ? std::string("<read>") : result.error(); }

// The struct order is status, backend, model, language, language_probability, duration, text. The
// status "error" still reads, because the reader does not judge the status.
TEST(WorkerReplies, TranscriptionReadsInBothFormsWithEveryKeyRequired) {
  // The text keeps its leading, trailing and doubled spaces exactly as sent.
  const TranscriptionResponse expected{"error", "faster-whisper", "small.en", "en", 0.98, 2, " raw  text "};
  // The unknown key "extra" is skipped even though its value nests an array and an object, and a
  // trailing newline is accepted.
  EXPECT_EQ(read_transcription_response_json(
                "{\"status\":\"error\",\"backend\":\"faster-whisper\",\"model\":\"small.en\",\"language\":\"en\","
                "\"language_probability\":0.98,\"duration\":2,\"text\":\" raw  text \",\"extra\":[1,{}]}\n"),
            expected);
  // In the array form, 2.0 reads the same as the integer 2 in the object form, and spaces around
  // the array are allowed.
  EXPECT_EQ(read_transcription_response_json(
                " [\"error\",\"faster-whisper\",\"small.en\",\"en\",0.98,2.0,\" raw  text \"] "),
            expected);
  // Column 15 is the closing brace of {"status":"ok"}, where the object ends without a backend
  // key.
  EXPECT_EQ(error_of(read_transcription_response_json("{\"status\":\"ok\"}")),
            "missing field `backend` at line 1 column 15");
  // Five of the seven elements are given, and the error points at the closing bracket in column
  // 21.
  EXPECT_EQ(error_of(read_transcription_response_json("[\"ok\",\"b\",\"m\",\"en\",1]")),
            "invalid length 5, expected struct TranscriptionResponse with 7 elements at line 1 column 21");
  // A bare string is the wrong type, and column 6 is its closing quote.
  EXPECT_EQ(error_of(read_transcription_response_json("\"text\"")),
            "invalid type: string \"text\", expected struct TranscriptionResponse at line 1 column 6");
  // A log line in front of the JSON is not a reply.
  EXPECT_EQ(error_of(read_transcription_response_json("loading model\n{\"status\":\"ok\"}")),
            "expected value at line 1 column 1");
}

// Of the five fields, only device may be left out of the object form.
TEST(WorkerReplies, RecordingDeviceIsTheOneOptionalKey) {
  // head lacks its closing brace, so each case below can append its own ending.
  const std::string head = "{\"status\":\"ok\",\"output\":\"/s/clip.wav\",\"duration\":4,\"samplerate\":16000";
  EXPECT_EQ(read_recording_response_json(head + "}"),
            (RecordingResponse{"ok", "/s/clip.wav", 4, 16000, std::nullopt}));
  // An explicit null reads the same as a missing device.
  EXPECT_EQ(read_recording_response_json(head + ",\"device\":null}"),
            (RecordingResponse{"ok", "/s/clip.wav", 4, 16000, std::nullopt}));
  EXPECT_EQ(read_recording_response_json(head + ",\"device\":\"pulse\"}"),
            (RecordingResponse{"ok", "/s/clip.wav", 4, 16000, "pulse"}));
  // Counting head's 69 characters, then ,"device":, the 7 sits at column 80, so a type error
  // points at the end of the bad value.
  EXPECT_EQ(error_of(read_recording_response_json(head + ",\"device\":7}")),
            "invalid type: integer `7`, expected a string at line 1 column 80");
  // The positional form needs all five, the optional one included.
  EXPECT_EQ(read_recording_response_json("[\"ok\",\"o\",1.5,16000,null]"),
            (RecordingResponse{"ok", "o", 1.5, 16000, std::nullopt}));
  // The array form has no optional slots: four elements fail at the closing bracket in column 20.
  EXPECT_EQ(error_of(read_recording_response_json("[\"ok\",\"o\",1.5,16000]")),
            "invalid length 4, expected struct RecordingResponse with 5 elements at line 1 column 20");
  // A missing samplerate is an error, because device is the only key that may be absent.
  EXPECT_EQ(error_of(read_recording_response_json("{\"status\":\"ok\",\"output\":\"o\",\"duration\":1}")),
            "missing field `samplerate` at line 1 column 41");
}

// Device numbers must fit their types: index and max_input_channels are unsigned, while
// default_samplerate is a double.
TEST(WorkerReplies, DevicesAreStrictAboutTheirNumbers) {
  // One list may mix object and array entries. The integer 44100 reads as 44100.0, and 16000.5
  // keeps its fraction.
  EXPECT_EQ(read_audio_input_device_response_json(
                "{\"status\":\"ok\",\"devices\":[{\"name\":\"pulse\",\"index\":0,\"max_input_channels\":32,"
                "\"default_samplerate\":44100},[\"vmic\",7,1,16000.5]]}"),
            (AudioInputDeviceResponse{"ok", {{"pulse", 0, 32, 44100.0}, {"vmic", 7, 1, 16000.5}}}));
  // An empty device list is a valid reply.
  EXPECT_EQ(read_audio_input_device_response_json("{\"status\":\"ok\",\"devices\":[]}"),
            (AudioInputDeviceResponse{"ok", {}}));
  // Column 22 is the last character of -1, the value that fails to fit u32.
  EXPECT_EQ(error_of(read_audio_input_device_json(
                "{\"name\":\"x\",\"index\":-1,\"max_input_channels\":1,\"default_samplerate\":1}")),
            "invalid value: integer `-1`, expected u32 at line 1 column 22");
  EXPECT_EQ(error_of(read_audio_input_device_json("[\"x\",1,1]")),
            "invalid length 3, expected struct AudioInputDevice with 4 elements at line 1 column 9");
  // devices must be an array, and an object there is rejected as a map.
  EXPECT_EQ(error_of(read_audio_input_device_response_json("{\"status\":\"ok\",\"devices\":{}}")),
            "invalid type: map, expected a sequence at line 1 column 25");
  EXPECT_EQ(error_of(read_audio_input_device_response_json("[\"ok\"]")),
            "invalid length 1, expected struct AudioInputDeviceResponse with 2 elements at line 1 column 6");
}

// Any status string is accepted, and an empty final field reads as an empty string.
TEST(WorkerReplies, HealthTakesAnyStatus) {
  EXPECT_EQ(read_engine_health_json("[\"degraded\",\"b\",\"3.11\",\"w.py\",\"1.0\",\"\"]"),
            (EngineHealth{"degraded", "b", "3.11", "w.py", "1.0", ""}));
  // null is rejected as a value of the wrong type, not as a missing one.
  EXPECT_EQ(error_of(read_engine_health_json("null")),
            "invalid type: null, expected struct EngineHealth at line 1 column 4");
  EXPECT_EQ(error_of(read_engine_health_json("[\"ok\"]")),
            "invalid length 1, expected struct EngineHealth with 6 elements at line 1 column 6");
}

// Writers emit keys in a fixed order with no whitespace, escaping the quotes and the newline
// inside values.
TEST(WorkerReplies, WritersGiveCompactRecordsWithEveryKey) {
  EXPECT_EQ(write_engine_health_json({"ok", "faster-whisper", "3.11.2", "/w/\"q\".py", "1.0", "line\nbreak"}),
            "{\"status\":\"ok\",\"backend\":\"faster-whisper\",\"python\":\"3.11.2\",\"worker\":\"/w/\\\"q\\\".py\","
            "\"version\":\"1.0\",\"note\":\"line\\nbreak\"}");
  // An empty device list is written as an empty array.
  EXPECT_EQ(write_audio_input_device_list_json({}), "[]");
  const std::string devices = write_audio_input_device_list_json({{"pulse", 0, 32, 44100}, {"vmic", 7, 1, 16000.5}});
  // The whole-number rate 44100 is written as 44100.0, so rates always carry a decimal point.
  EXPECT_EQ(devices,
            "[{\"name\":\"pulse\",\"index\":0,\"max_input_channels\":32,\"default_samplerate\":44100.0},"
            "{\"name\":\"vmic\",\"index\":7,\"max_input_channels\":1,\"default_samplerate\":16000.5}]");
  // An empty transcript is still written as a key with an empty string.
  EXPECT_EQ(write_debug_clip_result_json({"/p/samples/debug-live-capture.wav", "", "small.en", "en", 0.1}),
            "{\"audio_path\":\"/p/samples/debug-live-capture.wav\",\"transcript\":\"\",\"model\":\"small.en\","
            "\"language\":\"en\",\"duration\":0.1}");
}

} // namespace
} // namespace vantelo::dictation
