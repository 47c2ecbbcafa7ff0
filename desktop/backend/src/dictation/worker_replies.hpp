#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "platform/result.hpp"

namespace vantelo::dictation {

// The speech worker's replies, one JSON document on its standard output.
// Field order is the order of the keys when written and of the elements of the
// positional form. Every field is required unless marked optional.

// "transcribe".
struct TranscriptionResponse {
  std::string status;
  std::string backend;
  std::string model;
  std::string language;
  double language_probability = 0;
  double duration = 0;
  std::string text;  // raw: cleaned before use
  friend bool operator==(const TranscriptionResponse&, const TranscriptionResponse&) = default;
};

// "healthcheck"; handed to the page as it is.
struct EngineHealth {
  std::string status;
  std::string backend;
  std::string python;
  std::string worker;
  std::string version;
  std::string note;
  friend bool operator==(const EngineHealth&, const EngineHealth&) = default;
};

// One input device of "list-devices"; handed to the page as it is.
struct AudioInputDevice {
  std::string name;
  std::uint32_t index = 0;
  std::uint32_t max_input_channels = 0;
  double default_samplerate = 0;
  friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};

// "list-devices".
struct AudioInputDeviceResponse {
  std::string status;
  std::vector<AudioInputDevice> devices;  // in the worker's order
  friend bool operator==(const AudioInputDeviceResponse&, const AudioInputDeviceResponse&) = default;
};

// "record"; only has to read.
struct RecordingResponse {
  std::string status;
  std::string output;
  double duration = 0;
  std::uint32_t samplerate = 0;
  std::optional<std::string> device;  // optional: absent and null alike
  friend bool operator==(const RecordingResponse&, const RecordingResponse&) = default;
};

// The reply of the debug-clip command.
struct DebugClipResult {
  std::string audio_path;
  std::string transcript;  // cleaned; may be empty
  std::string model;
  std::string language;
  double duration = 0;
  friend bool operator==(const DebugClipResult&, const DebugClipResult&) = default;
};

// Each reads a whole standard output: one JSON object or positional array with
// white space around it. Failures carry their line and column.
[[nodiscard]] Result<TranscriptionResponse> read_transcription_response_json(std::string_view text);
[[nodiscard]] Result<EngineHealth> read_engine_health_json(std::string_view text);
[[nodiscard]] Result<AudioInputDeviceResponse> read_audio_input_device_response_json(std::string_view text);
[[nodiscard]] Result<AudioInputDevice> read_audio_input_device_json(std::string_view text);
[[nodiscard]] Result<RecordingResponse> read_recording_response_json(std::string_view text);

// One device at the reader's position (the elements of `devices`).
[[nodiscard]] Result<void> read_value(core::json::TextReader& reader, AudioInputDevice& device);

// Compact JSON for the page; the device list is an array of device objects.
[[nodiscard]] std::string write_engine_health_json(const EngineHealth& health);
void write_audio_input_device_json(core::json::JsonWriter& out, const AudioInputDevice& device);
// The same, as the value writer that the table writer finds for device lists.
void write_value(core::json::JsonWriter& out, const AudioInputDevice& device);
[[nodiscard]] std::string write_audio_input_device_list_json(const std::vector<AudioInputDevice>& devices);
[[nodiscard]] std::string write_debug_clip_result_json(const DebugClipResult& result);

} // namespace vantelo::dictation
