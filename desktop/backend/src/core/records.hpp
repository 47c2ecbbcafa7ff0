#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantelo::core {

// How a capture was driven.
enum class CaptureMode { hold_to_talk, toggle };

// The dictation status shown on the page.
enum class RecordingState { idle, recording, transcribing, error };

// The user's settings. Field order is the order of the keys in every written
// form and of the elements in the positional form.
struct Settings {
  std::string hold_to_talk_hotkey;
  std::string toggle_hotkey;
  std::uint32_t silence_timeout_ms = 0;
  bool play_sounds = false;
  bool auto_paste = false;
  bool preserve_clipboard = false;
  std::string engine_name;
  std::string microphone_name;
  std::optional<std::uint32_t> microphone_device_index;
  std::string active_model;
  std::string active_device_backend;
  std::string compute_type;
  std::uint32_t beam_size = 0;
  std::string language;
  std::string cleanup_mode;
  std::string phrase_hints;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// One line of the transcript history; a default entry has empty texts, mode
// hold_to_talk, duration 0 and inserted false.
struct TranscriptEntry {
  std::string id;
  std::string created_at;
  CaptureMode mode = CaptureMode::hold_to_talk;
  std::uint64_t duration_ms = 0;
  std::string transcript;
  bool inserted = false;

  friend bool operator==(const TranscriptEntry&, const TranscriptEntry&) = default;
};

// The whole user-visible state: the content of state.json, the reply of the
// state commands and the payload of "app-snapshot".
struct AppSnapshot {
  std::string product_name;
  RecordingState status = RecordingState::idle;
  std::string status_message;
  std::string storage_path;
  Settings settings;
  std::vector<TranscriptEntry> transcript_history;  // newest first

  friend bool operator==(const AppSnapshot&, const AppSnapshot&) = default;
};

inline constexpr const char* default_product_name = "Vantelo";
inline constexpr const char* idle_status_message = "Idle and ready for local dictation.";
inline constexpr const char* hold_to_talk_hotkey_label = "Ctrl+Alt+Backspace";
inline constexpr const char* toggle_hotkey_label = "Ctrl+Alt+Space";

[[nodiscard]] Settings make_default_settings();
[[nodiscard]] AppSnapshot make_default_snapshot();
// An independent deep copy; records own all their parts, so this is a copy.
[[nodiscard]] AppSnapshot clone_snapshot(const AppSnapshot& snapshot);

// The JSON names of the enumerations.
[[nodiscard]] const char* capture_mode_name(CaptureMode mode);
[[nodiscard]] const char* recording_state_name(RecordingState state);

} // namespace vantelo::core
