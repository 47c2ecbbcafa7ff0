#include "dictation/worker_replies.hpp"

namespace vantelo::dictation {
namespace {

using core::json::field;
using core::json::JsonWriter;
using core::json::Missing;
using core::json::Presence;
using core::json::RecordDescription;

// The worker's records have no defaults: a missing key or a short positional
// array fails.
constexpr core::json::Field<TranscriptionResponse> transcription_response_fields[] = {
    field<&TranscriptionResponse::status>("status"),
    field<&TranscriptionResponse::backend>("backend"),
    field<&TranscriptionResponse::model>("model"),
    field<&TranscriptionResponse::language>("language"),
    field<&TranscriptionResponse::language_probability>("language_probability"),
    field<&TranscriptionResponse::duration>("duration"),
    field<&TranscriptionResponse::text>("text"),
};
constexpr RecordDescription<TranscriptionResponse> transcription_response_description{
    "TranscriptionResponse", transcription_response_fields, Missing::fail};

constexpr core::json::Field<EngineHealth> engine_health_fields[] = {
    field<&EngineHealth::status>("status"),   field<&EngineHealth::backend>("backend"),
    field<&EngineHealth::python>("python"),   field<&EngineHealth::worker>("worker"),
    field<&EngineHealth::version>("version"), field<&EngineHealth::note>("note"),
};
constexpr RecordDescription<EngineHealth> engine_health_description{"EngineHealth", engine_health_fields,
                                                                    Missing::fail};

constexpr core::json::Field<AudioInputDevice> audio_input_device_fields[] = {
    field<&AudioInputDevice::name>("name"),
    field<&AudioInputDevice::index>("index"),
    field<&AudioInputDevice::max_input_channels>("max_input_channels"),
    field<&AudioInputDevice::default_samplerate>("default_samplerate"),
};
constexpr RecordDescription<AudioInputDevice> audio_input_device_description{
    "AudioInputDevice", audio_input_device_fields, Missing::fail};

constexpr core::json::Field<AudioInputDeviceResponse> audio_input_device_response_fields[] = {
    field<&AudioInputDeviceResponse::status>("status"),
    field<&AudioInputDeviceResponse::devices>("devices"),
};
constexpr RecordDescription<AudioInputDeviceResponse> audio_input_device_response_description{
    "AudioInputDeviceResponse", audio_input_device_response_fields, Missing::fail};

constexpr core::json::Field<RecordingResponse> recording_response_fields[] = {
    field<&RecordingResponse::status>("status"),
    field<&RecordingResponse::output>("output"),
    field<&RecordingResponse::duration>("duration"),
    field<&RecordingResponse::samplerate>("samplerate"),
    field<&RecordingResponse::device>("device", Presence::optional),
};
constexpr RecordDescription<RecordingResponse> recording_response_description{
    "RecordingResponse", recording_response_fields, Missing::fail};

} // namespace

core::json::Result<void> read_value(core::json::TextReader& reader, AudioInputDevice& device) {
  return core::json::read_record(reader, audio_input_device_description, device);
}

core::json::Result<TranscriptionResponse> read_transcription_response_json(std::string_view text) {
  return core::json::read_document(text, transcription_response_description);
}

core::json::Result<EngineHealth> read_engine_health_json(std::string_view text) {
  return core::json::read_document(text, engine_health_description);
}

core::json::Result<AudioInputDeviceResponse> read_audio_input_device_response_json(std::string_view text) {
  return core::json::read_document(text, audio_input_device_response_description);
}

core::json::Result<AudioInputDevice> read_audio_input_device_json(std::string_view text) {
  return core::json::read_document(text, audio_input_device_description);
}

core::json::Result<RecordingResponse> read_recording_response_json(std::string_view text) {
  return core::json::read_document(text, recording_response_description);
}

std::string write_engine_health_json(const EngineHealth& health) {
  JsonWriter out;
  out.begin_object();
  out.key("status");
  out.string(health.status);
  out.key("backend");
  out.string(health.backend);
  out.key("python");
  out.string(health.python);
  out.key("worker");
  out.string(health.worker);
  out.key("version");
  out.string(health.version);
  out.key("note");
  out.string(health.note);
  out.end_object();
  return out.take();
}

void write_audio_input_device_json(JsonWriter& out, const AudioInputDevice& device) {
  out.begin_object();
  out.key("name");
  out.string(device.name);
  out.key("index");
  out.unsigned_integer(device.index);
  out.key("max_input_channels");
  out.unsigned_integer(device.max_input_channels);
  out.key("default_samplerate");
  out.number(device.default_samplerate);
  out.end_object();
}

std::string write_audio_input_device_list_json(const std::vector<AudioInputDevice>& devices) {
  JsonWriter out;
  out.begin_array();
  for (const AudioInputDevice& device : devices) {
    write_audio_input_device_json(out, device);
  }
  out.end_array();
  return out.take();
}

std::string write_debug_clip_result_json(const DebugClipResult& result) {
  JsonWriter out;
  out.begin_object();
  out.key("audio_path");
  out.string(result.audio_path);
  out.key("transcript");
  out.string(result.transcript);
  out.key("model");
  out.string(result.model);
  out.key("language");
  out.string(result.language);
  out.key("duration");
  out.number(result.duration);
  out.end_object();
  return out.take();
}

} // namespace vantelo::dictation
