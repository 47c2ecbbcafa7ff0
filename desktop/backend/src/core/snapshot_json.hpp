#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/records.hpp"
#include "platform/result.hpp"

namespace vantelo::core {

// Written forms: every key, in declaration order. Compact for the page,
// pretty for state.json.
[[nodiscard]] std::string write_app_snapshot_json(const AppSnapshot& snapshot);
[[nodiscard]] std::string write_app_snapshot_json_pretty(const AppSnapshot& snapshot);
// The pretty form into a buffer that the caller keeps from one save to the next.
std::string_view write_app_snapshot_json_pretty(const AppSnapshot& snapshot, std::string& buffer);
// The compact form into the given buffer (emptied first, its capacity kept).
void write_app_snapshot_json(const AppSnapshot& snapshot, std::string& buffer);
// One record at the writer's current position, in its layout.
void write_app_snapshot_json(json::JsonWriter& out, const AppSnapshot& snapshot);
void write_settings_json(json::JsonWriter& out, const Settings& settings);
void write_transcript_entry_json(json::JsonWriter& out, const TranscriptEntry& entry);

// The value writers of the records' own field types, which the table writer
// finds by argument-dependent lookup.
void write_value(json::JsonWriter& out, const Settings& settings);
void write_value(json::JsonWriter& out, const TranscriptEntry& entry);
void write_value(json::JsonWriter& out, const TranscriptHistory& history);
void write_value(json::JsonWriter& out, RecordingState state);
void write_value(json::JsonWriter& out, CaptureMode mode);

// The whole text of state.json. Missing keys take the defaults, unknown keys
// are skipped; failures carry their line and column.
[[nodiscard]] Result<AppSnapshot> read_app_snapshot_json(std::string_view text);

// The nested readers, one value at the reader's position; a record read
// starts from its defaults.
[[nodiscard]] Result<void> read_value(json::TextReader& reader, AppSnapshot& snapshot);
[[nodiscard]] Result<void> read_value(json::TextReader& reader, Settings& settings);
[[nodiscard]] Result<void> read_value(json::TextReader& reader, TranscriptEntry& entry);
[[nodiscard]] Result<void> read_value(json::TextReader& reader, TranscriptHistory& history);
[[nodiscard]] Result<void> read_value(json::TextReader& reader, RecordingState& state);
[[nodiscard]] Result<void> read_value(json::TextReader& reader, CaptureMode& mode);

// Command arguments the bridge has parsed: same rules, no positions.
[[nodiscard]] Result<Settings> read_settings_json_value(const nlohmann::json& value);
[[nodiscard]] Result<RecordingState> read_recording_state_value(const nlohmann::json& value);
[[nodiscard]] Result<CaptureMode> read_capture_mode_value(const nlohmann::json& value);

} // namespace vantelo::core
