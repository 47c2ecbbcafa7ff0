/*
 * Converts the snapshot records to and from JSON through one constant field table per record,
 * which the generic record writer and readers walk in the listed order. Writing goes through the
 * write_value overloads: enumerations become their names, the history becomes an array, and nested
 * records recurse through their own tables. Reading starts every record from its defaults, so a
 * key absent from the text leaves the default in place. Enumeration names are read as a position
 * in a name array, and that position is turned into the enumerator, so the arrays and the
 * enumerations must keep one order.
 */
#include "core/snapshot_json.hpp"

#include <array>
#include <atomic>

#include "core/json_value_reader.hpp"

namespace vantelo::core {
namespace {

using json::JsonWriter;

// Position is the enumerator's value: reading "toggle" gives index 1, cast to CaptureMode::toggle,
// so reordering either side changes what is read.
constexpr std::array<std::string_view, 2> capture_mode_names = {"hold_to_talk", "toggle"};
constexpr std::array<std::string_view, 4> recording_state_names = {"idle", "recording", "transcribing", "error"};

using json::member;
using json::Missing;

// Listed in the declaration order of Settings, which is the order of the keys in every written
// form; a field left out of this table is neither written nor read.
constexpr auto settings_table = json::record_table<Settings>(
    "Settings", Missing::take_defaults,
    member<&Settings::hold_to_talk_hotkey>("hold_to_talk_hotkey"),
    member<&Settings::toggle_hotkey>("toggle_hotkey"),
    member<&Settings::silence_timeout_ms>("silence_timeout_ms"),
    member<&Settings::play_sounds>("play_sounds"),
    member<&Settings::auto_paste>("auto_paste"),
    member<&Settings::preserve_clipboard>("preserve_clipboard"),
    member<&Settings::engine_name>("engine_name"),
    member<&Settings::microphone_name>("microphone_name"),
    member<&Settings::microphone_device_index>("microphone_device_index"),
    member<&Settings::active_model>("active_model"),
    member<&Settings::active_device_backend>("active_device_backend"),
    member<&Settings::compute_type>("compute_type"),
    member<&Settings::beam_size>("beam_size"),
    member<&Settings::language>("language"),
    member<&Settings::cleanup_mode>("cleanup_mode"),
    member<&Settings::phrase_hints>("phrase_hints"));

constexpr auto transcript_entry_table = json::record_table<TranscriptEntry>(
    "TranscriptEntry", Missing::take_defaults,
    member<&TranscriptEntry::id>("id"),
    member<&TranscriptEntry::created_at>("created_at"),
    member<&TranscriptEntry::mode>("mode"),
    member<&TranscriptEntry::duration_ms>("duration_ms"),
    member<&TranscriptEntry::transcript>("transcript"),
    member<&TranscriptEntry::inserted>("inserted"));

constexpr auto app_snapshot_table = json::record_table<AppSnapshot>(
    "AppSnapshot", Missing::take_defaults,
    member<&AppSnapshot::product_name>("product_name"),
    member<&AppSnapshot::status>("status"),
    member<&AppSnapshot::status_message>("status_message"),
    member<&AppSnapshot::storage_path>("storage_path"),
    member<&AppSnapshot::settings>("settings"),
    member<&AppSnapshot::transcript_history>("transcript_history"));

// A fresh writer with no reserve, used for the pretty text returned by value.
std::string write_snapshot(const AppSnapshot& snapshot, JsonWriter::Layout layout) {
  JsonWriter out(layout);
  write_app_snapshot_json(out, snapshot);
  return out.take();
}

} // namespace

void write_value(JsonWriter& out, CaptureMode mode) { out.string(capture_mode_name(mode)); }
void write_value(JsonWriter& out, RecordingState state) { out.string(recording_state_name(state)); }
void write_value(JsonWriter& out, const Settings& settings) { json::write_record(out, settings_table, settings); }
void write_value(JsonWriter& out, const TranscriptEntry& entry) {
  json::write_record(out, transcript_entry_table, entry);
}
// Entries go out in stored order, newest first; an empty history writes an empty array.
void write_value(JsonWriter& out, const TranscriptHistory& history) {
  out.begin_array();
  for (const auto& entry : history) {
    write_value(out, entry);
  }
  out.end_array();
}

void write_settings_json(JsonWriter& out, const Settings& settings) { write_value(out, settings); }

void write_transcript_entry_json(JsonWriter& out, const TranscriptEntry& entry) { write_value(out, entry); }

void write_app_snapshot_json(JsonWriter& out, const AppSnapshot& snapshot) {
  json::write_record(out, app_snapshot_table, snapshot);
}

// A stale or racing size only changes the reservation, never the text, so relaxed loads and stores
// are enough: a last text of 50,000 bytes reserves 54,096 for the next.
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

// The text stays in the caller's buffer, whose earlier content the writer discards.
void write_app_snapshot_json(const AppSnapshot& snapshot, std::string& buffer) {
  JsonWriter out(buffer, JsonWriter::Layout::compact);
  write_app_snapshot_json(out, snapshot);
}

// The view points into buffer and holds only until that buffer is next changed.
std::string_view write_app_snapshot_json_pretty(const AppSnapshot& snapshot, std::string& buffer) {
  JsonWriter out(buffer, JsonWriter::Layout::pretty);
  write_app_snapshot_json(out, snapshot);
  return out.text();
}

std::string write_app_snapshot_json_pretty(const AppSnapshot& snapshot) {
  return write_snapshot(snapshot, JsonWriter::Layout::pretty);
}

// The defaults snapshot is the starting value, so keys missing from the file keep their defaults.
Result<AppSnapshot> read_app_snapshot_json(std::string_view text) {
  return json::read_document(text, json::description_of<app_snapshot_table>, make_default_snapshot());
}

// Reset first so a key missing here cannot keep a value from whatever the snapshot held before.
Result<void> read_value(json::TextReader& reader, AppSnapshot& snapshot) {
  snapshot = make_default_snapshot();
  return json::read_record(reader, json::description_of<app_snapshot_table>, snapshot);
}

Result<void> read_value(json::TextReader& reader, Settings& settings) {
  settings = make_default_settings();
  return json::read_record(reader, json::description_of<settings_table>, settings);
}

Result<void> read_value(json::TextReader& reader, TranscriptEntry& entry) {
  entry = TranscriptEntry{};
  return json::read_record(reader, json::description_of<transcript_entry_table>, entry);
}

// Read into a local list and assigned only on success, so a failed read leaves history unchanged;
// 64,000 remaining bytes reserve 500 entries.
Result<void> read_value(json::TextReader& reader, TranscriptHistory& history) {
  std::vector<TranscriptEntry> entries;
  // Room for as many entries as the rest of the text holds at 128 bytes each
  // (a saved entry takes 180 bytes with an empty transcript, about 400 with a
  // dictated sentence): a long history's list is then made once, instead of
  // grown and moved step by step into fresh memory each time. A file of
  // smaller entries grows it as usual.
  entries.reserve(reader.remaining() / 128);
  if (auto read = json::read_value(reader, entries); !read) {
    return read;
  }
  history = TranscriptHistory(std::move(entries));
  return {};
}

// The name's position in recording_state_names gives the state, as in read_recording_state_value
// below.
Result<void> read_value(json::TextReader& reader, RecordingState& state) {
  return json::store(reader.read_variant(recording_state_names), state);
}

Result<void> read_value(json::TextReader& reader, CaptureMode& mode) {
  return json::store(reader.read_variant(capture_mode_names), mode);
}

// Starts from the defaults, so fields absent from the argument keep them; a field error is
// returned as it is.
Result<Settings> read_settings_json_value(const nlohmann::json& value) {
  Settings settings = make_default_settings();
  TRY(json::read_parsed_record<Settings>(value, settings_table.name, json::parsed_fields_of<settings_table>, settings));
  return settings;
}

Result<RecordingState> read_recording_state_value(const nlohmann::json& value) {
  // The index is cast straight to the enumeration, which holds only while the name array follows
  // its order.
  auto index = TRY(json::read_parsed_variant(value, recording_state_names));
  return static_cast<RecordingState>(index);
}

Result<CaptureMode> read_capture_mode_value(const nlohmann::json& value) {
  auto index = TRY(json::read_parsed_variant(value, capture_mode_names));
  return static_cast<CaptureMode>(index);
}

} // namespace vantelo::core
