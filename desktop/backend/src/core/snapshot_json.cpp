#include "core/snapshot_json.hpp"

#include <array>
#include <atomic>

#include "core/json_value_reader.hpp"

namespace vantelo::core {
namespace {

using json::field;
using json::JsonWriter;
using json::parsed_field;

constexpr std::array<std::string_view, 2> capture_mode_names = {"hold_to_talk", "toggle"};
constexpr std::array<std::string_view, 4> recording_state_names = {"idle", "recording", "transcribing", "error"};

constexpr json::Field<Settings> settings_fields[] = {
    field<&Settings::hold_to_talk_hotkey>("hold_to_talk_hotkey"),
    field<&Settings::toggle_hotkey>("toggle_hotkey"),
    field<&Settings::silence_timeout_ms>("silence_timeout_ms"),
    field<&Settings::play_sounds>("play_sounds"),
    field<&Settings::auto_paste>("auto_paste"),
    field<&Settings::preserve_clipboard>("preserve_clipboard"),
    field<&Settings::engine_name>("engine_name"),
    field<&Settings::microphone_name>("microphone_name"),
    field<&Settings::microphone_device_index>("microphone_device_index"),
    field<&Settings::active_model>("active_model"),
    field<&Settings::active_device_backend>("active_device_backend"),
    field<&Settings::compute_type>("compute_type"),
    field<&Settings::beam_size>("beam_size"),
    field<&Settings::language>("language"),
    field<&Settings::cleanup_mode>("cleanup_mode"),
    field<&Settings::phrase_hints>("phrase_hints"),
};
constexpr json::RecordDescription<Settings> settings_description{"Settings", settings_fields};

constexpr json::ParsedField<Settings> settings_parsed_fields[] = {
    parsed_field<&Settings::hold_to_talk_hotkey>("hold_to_talk_hotkey"),
    parsed_field<&Settings::toggle_hotkey>("toggle_hotkey"),
    parsed_field<&Settings::silence_timeout_ms>("silence_timeout_ms"),
    parsed_field<&Settings::play_sounds>("play_sounds"),
    parsed_field<&Settings::auto_paste>("auto_paste"),
    parsed_field<&Settings::preserve_clipboard>("preserve_clipboard"),
    parsed_field<&Settings::engine_name>("engine_name"),
    parsed_field<&Settings::microphone_name>("microphone_name"),
    parsed_field<&Settings::microphone_device_index>("microphone_device_index"),
    parsed_field<&Settings::active_model>("active_model"),
    parsed_field<&Settings::active_device_backend>("active_device_backend"),
    parsed_field<&Settings::compute_type>("compute_type"),
    parsed_field<&Settings::beam_size>("beam_size"),
    parsed_field<&Settings::language>("language"),
    parsed_field<&Settings::cleanup_mode>("cleanup_mode"),
    parsed_field<&Settings::phrase_hints>("phrase_hints"),
};

constexpr json::Field<TranscriptEntry> transcript_entry_fields[] = {
    field<&TranscriptEntry::id>("id"),
    field<&TranscriptEntry::created_at>("created_at"),
    field<&TranscriptEntry::mode>("mode"),
    field<&TranscriptEntry::duration_ms>("duration_ms"),
    field<&TranscriptEntry::transcript>("transcript"),
    field<&TranscriptEntry::inserted>("inserted"),
};
constexpr json::RecordDescription<TranscriptEntry> transcript_entry_description{"TranscriptEntry",
                                                                                 transcript_entry_fields};

constexpr json::Field<AppSnapshot> app_snapshot_fields[] = {
    field<&AppSnapshot::product_name>("product_name"),
    field<&AppSnapshot::status>("status"),
    field<&AppSnapshot::status_message>("status_message"),
    field<&AppSnapshot::storage_path>("storage_path"),
    field<&AppSnapshot::settings>("settings"),
    field<&AppSnapshot::transcript_history>("transcript_history"),
};
constexpr json::RecordDescription<AppSnapshot> app_snapshot_description{"AppSnapshot", app_snapshot_fields};

std::string write_snapshot(const AppSnapshot& snapshot, JsonWriter::Layout layout) {
  JsonWriter out(layout);
  write_app_snapshot_json(out, snapshot);
  return out.take();
}

} // namespace

void write_settings_json(JsonWriter& out, const Settings& settings) {
  out.begin_object();
  out.key("hold_to_talk_hotkey");
  out.string(settings.hold_to_talk_hotkey);
  out.key("toggle_hotkey");
  out.string(settings.toggle_hotkey);
  out.key("silence_timeout_ms");
  out.unsigned_integer(settings.silence_timeout_ms);
  out.key("play_sounds");
  out.boolean(settings.play_sounds);
  out.key("auto_paste");
  out.boolean(settings.auto_paste);
  out.key("preserve_clipboard");
  out.boolean(settings.preserve_clipboard);
  out.key("engine_name");
  out.string(settings.engine_name);
  out.key("microphone_name");
  out.string(settings.microphone_name);
  out.key("microphone_device_index");
  if (settings.microphone_device_index) {
    out.unsigned_integer(*settings.microphone_device_index);
  } else {
    out.null();
  }
  out.key("active_model");
  out.string(settings.active_model);
  out.key("active_device_backend");
  out.string(settings.active_device_backend);
  out.key("compute_type");
  out.string(settings.compute_type);
  out.key("beam_size");
  out.unsigned_integer(settings.beam_size);
  out.key("language");
  out.string(settings.language);
  out.key("cleanup_mode");
  out.string(settings.cleanup_mode);
  out.key("phrase_hints");
  out.string(settings.phrase_hints);
  out.end_object();
}

void write_transcript_entry_json(JsonWriter& out, const TranscriptEntry& entry) {
  out.begin_object();
  out.key("id");
  out.string(entry.id);
  out.key("created_at");
  out.string(entry.created_at);
  out.key("mode");
  out.string(capture_mode_name(entry.mode));
  out.key("duration_ms");
  out.unsigned_integer(entry.duration_ms);
  out.key("transcript");
  out.string(entry.transcript);
  out.key("inserted");
  out.boolean(entry.inserted);
  out.end_object();
}

void write_app_snapshot_json(JsonWriter& out, const AppSnapshot& snapshot) {
  out.begin_object();
  out.key("product_name");
  out.string(snapshot.product_name);
  out.key("status");
  out.string(recording_state_name(snapshot.status));
  out.key("status_message");
  out.string(snapshot.status_message);
  out.key("storage_path");
  out.string(snapshot.storage_path);
  out.key("settings");
  write_settings_json(out, snapshot.settings);
  out.key("transcript_history");
  out.begin_array();
  for (const auto& entry : snapshot.transcript_history) {
    write_transcript_entry_json(out, entry);
  }
  out.end_array();
  out.end_object();
}

std::string write_app_snapshot_json(const AppSnapshot& snapshot) {
  // Each compact text is a buffer of its own that goes to the page; sized from
  // the last one, it is written without growing (and copying) it step by step.
  static std::atomic<std::size_t> last_size{0};
  JsonWriter out(JsonWriter::Layout::compact);
  out.reserve(last_size.load(std::memory_order_relaxed) + 4096);
  write_app_snapshot_json(out, snapshot);
  std::string text = out.take();
  last_size.store(text.size(), std::memory_order_relaxed);
  return text;
}

void write_app_snapshot_json(const AppSnapshot& snapshot, std::string& buffer) {
  JsonWriter out(buffer, JsonWriter::Layout::compact);
  write_app_snapshot_json(out, snapshot);
}

std::string_view write_app_snapshot_json_pretty(const AppSnapshot& snapshot, std::string& buffer) {
  JsonWriter out(buffer, JsonWriter::Layout::pretty);
  write_app_snapshot_json(out, snapshot);
  return out.text();
}

std::string write_app_snapshot_json_pretty(const AppSnapshot& snapshot) {
  return write_snapshot(snapshot, JsonWriter::Layout::pretty);
}

json::Result<AppSnapshot> read_app_snapshot_json(std::string_view text) {
  return json::read_document(text, app_snapshot_description, make_default_snapshot());
}

json::Result<void> read_value(json::TextReader& reader, AppSnapshot& snapshot) {
  snapshot = make_default_snapshot();
  return json::read_record(reader, app_snapshot_description, snapshot);
}

json::Result<void> read_value(json::TextReader& reader, Settings& settings) {
  settings = make_default_settings();
  return json::read_record(reader, settings_description, settings);
}

json::Result<void> read_value(json::TextReader& reader, TranscriptEntry& entry) {
  entry = TranscriptEntry{};
  return json::read_record(reader, transcript_entry_description, entry);
}

json::Result<void> read_value(json::TextReader& reader, TranscriptHistory& history) {
  std::vector<TranscriptEntry> entries;
  if (auto read = json::read_value(reader, entries); !read) {
    return read;
  }
  history = TranscriptHistory(std::move(entries));
  return {};
}

json::Result<void> read_value(json::TextReader& reader, RecordingState& state) {
  return json::store(reader.read_variant(recording_state_names), state);
}

json::Result<void> read_value(json::TextReader& reader, CaptureMode& mode) {
  return json::store(reader.read_variant(capture_mode_names), mode);
}

json::Result<Settings> read_settings_json_value(const nlohmann::json& value) {
  Settings settings = make_default_settings();
  if (auto read = json::read_parsed_record<Settings>(value, "Settings", settings_parsed_fields, settings); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return settings;
}

json::Result<RecordingState> read_recording_state_value(const nlohmann::json& value) {
  auto index = json::read_parsed_variant(value, recording_state_names);
  if (!index) {
    return std::unexpected(std::move(index.error()));
  }
  return static_cast<RecordingState>(*index);
}

json::Result<CaptureMode> read_capture_mode_value(const nlohmann::json& value) {
  auto index = json::read_parsed_variant(value, capture_mode_names);
  if (!index) {
    return std::unexpected(std::move(index.error()));
  }
  return static_cast<CaptureMode>(*index);
}

} // namespace vantelo::core
