/*
 * Maps the worker's reply records and the page's debug-clip record onto JSON through one table per
 * type, each listing the members in field order with their keys. The readers hand a table's
 * description to read_document for a whole standard output, or to read_record for one device
 * inside a list. The writers pass the same table to write_record and return the writer's text.
 * Because the table fixes key names and order, changing a struct means changing its table to
 * match.
 */
#include "dictation/worker_replies.hpp"

#include "core/json_record.hpp"

namespace vantelo::dictation {
namespace {

using core::json::JsonWriter;
using core::json::member;
using core::json::Missing;
using core::json::Presence;
using core::json::record_table;

// The worker's records have no defaults: a missing key or a short positional
// array fails.
constexpr auto transcription_response_table = record_table<TranscriptionResponse>(
    "TranscriptionResponse", Missing::fail,
    member<&TranscriptionResponse::status>("status"),
    member<&TranscriptionResponse::backend>("backend"),
    member<&TranscriptionResponse::model>("model"),
    member<&TranscriptionResponse::language>("language"),
    member<&TranscriptionResponse::language_probability>("language_probability"),
    member<&TranscriptionResponse::duration>("duration"),
    member<&TranscriptionResponse::text>("text"));

// Every key here is required, note included, so a health reply without a note fails to read.
constexpr auto engine_health_table = record_table<EngineHealth>(
    "EngineHealth", Missing::fail,
    member<&EngineHealth::status>("status"),
    member<&EngineHealth::backend>("backend"),
    member<&EngineHealth::python>("python"),
    member<&EngineHealth::worker>("worker"),
    member<&EngineHealth::version>("version"),
    member<&EngineHealth::note>("note"));

constexpr auto audio_input_device_table = record_table<AudioInputDevice>(
    "AudioInputDevice", Missing::fail,
    member<&AudioInputDevice::name>("name"),
    member<&AudioInputDevice::index>("index"),
    member<&AudioInputDevice::max_input_channels>("max_input_channels"),
    member<&AudioInputDevice::default_samplerate>("default_samplerate"));

constexpr auto audio_input_device_response_table = record_table<AudioInputDeviceResponse>(
    "AudioInputDeviceResponse", Missing::fail,
    member<&AudioInputDeviceResponse::status>("status"),
    member<&AudioInputDeviceResponse::devices>("devices"));

// Only device may be left out; absent or null, it reads as an empty optional, while any other
// missing key fails.
constexpr auto recording_response_table = record_table<RecordingResponse>(
    "RecordingResponse", Missing::fail,
    member<&RecordingResponse::status>("status"),
    member<&RecordingResponse::output>("output"),
    member<&RecordingResponse::duration>("duration"),
    member<&RecordingResponse::samplerate>("samplerate"),
    member<&RecordingResponse::device>("device", Presence::optional));

// Only written: the page's reply of the debug clip.
constexpr auto debug_clip_result_table = record_table<DebugClipResult>(
    "DebugClipResult", Missing::fail,
    member<&DebugClipResult::audio_path>("audio_path"),
    member<&DebugClipResult::transcript>("transcript"),
    member<&DebugClipResult::model>("model"),
    member<&DebugClipResult::language>("language"),
    member<&DebugClipResult::duration>("duration"));

} // namespace

// Used for each element of AudioInputDeviceResponse's devices, so every listed device is held to
// the same required keys as a single device document.
Result<void> read_value(core::json::TextReader& reader, AudioInputDevice& device) {
  return core::json::read_record(reader, core::json::description_of<audio_input_device_table>, device);
}

// Each reader builds its record from the whole text; text beyond the one value, or a missing key,
// fails with its line and column.
Result<TranscriptionResponse> read_transcription_response_json(std::string_view text) {
  return core::json::read_document(text, core::json::description_of<transcription_response_table>);
}

Result<EngineHealth> read_engine_health_json(std::string_view text) {
  return core::json::read_document(text, core::json::description_of<engine_health_table>);
}

Result<AudioInputDeviceResponse> read_audio_input_device_response_json(std::string_view text) {
  return core::json::read_document(text, core::json::description_of<audio_input_device_response_table>);
}

// Reads a single device document with the same table that list elements use.
Result<AudioInputDevice> read_audio_input_device_json(std::string_view text) {
  return core::json::read_document(text, core::json::description_of<audio_input_device_table>);
}

Result<RecordingResponse> read_recording_response_json(std::string_view text) {
  return core::json::read_document(text, core::json::description_of<recording_response_table>);
}

// A fresh writer per call; its text is taken and returned.
std::string write_engine_health_json(const EngineHealth& health) {
  JsonWriter out;
  core::json::write_record(out, engine_health_table, health);
  return out.take();
}

void write_value(JsonWriter& out, const AudioInputDevice& device) {
  core::json::write_record(out, audio_input_device_table, device);
}

void write_audio_input_device_json(JsonWriter& out, const AudioInputDevice& device) { write_value(out, device); }

// The vector overload of write_value writes an array and uses the device overload above for each
// element.
std::string write_audio_input_device_list_json(const std::vector<AudioInputDevice>& devices) {
  JsonWriter out;
  write_value(out, devices);
  return out.take();
}

// Written with the same table, so keys follow DebugClipResult's field order, from audio_path to
// duration.
std::string write_debug_clip_result_json(const DebugClipResult& result) {
  JsonWriter out;
  core::json::write_record(out, debug_clip_result_table, result);
  return out.take();
}

} // namespace vantelo::dictation
