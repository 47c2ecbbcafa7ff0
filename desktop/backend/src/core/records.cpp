#include "core/records.hpp"

namespace vantelo::core {

Settings make_default_settings() {
  Settings settings;
  settings.hold_to_talk_hotkey = hold_to_talk_hotkey_label;
  settings.toggle_hotkey = toggle_hotkey_label;
  settings.silence_timeout_ms = 1800;
  settings.play_sounds = true;
  settings.auto_paste = true;
  settings.preserve_clipboard = true;
  settings.engine_name = "faster-whisper";
  settings.microphone_name = "Default System Microphone";
  settings.microphone_device_index = std::nullopt;
  settings.active_model = "small.en";
  settings.active_device_backend = "cpu";
  settings.compute_type = "int8";
  settings.beam_size = 5;
  settings.language = "en";
  settings.cleanup_mode = "light";
  settings.phrase_hints = "";
  return settings;
}

AppSnapshot make_default_snapshot() {
  AppSnapshot snapshot;
  snapshot.product_name = default_product_name;
  snapshot.status = RecordingState::idle;
  snapshot.status_message = idle_status_message;
  snapshot.storage_path = "";
  snapshot.settings = make_default_settings();
  return snapshot;
}

AppSnapshot clone_snapshot(const AppSnapshot& snapshot) { return snapshot; }

const std::vector<TranscriptEntry>& TranscriptHistory::entries() const {
  static const std::vector<TranscriptEntry> none;
  return m_entries ? m_entries->entries : none;
}

void TranscriptHistory::release() noexcept {
  // Release: this copy's reads come before the next owner's edit or the delete.
  if (m_entries && m_entries->owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete m_entries;
  }
  m_entries = nullptr;
}

std::vector<TranscriptEntry>& TranscriptHistory::edit() {
  // Acquire: a count of one seen here comes after every other owner's release,
  // so their last reads are done before the entries change.
  if (!m_entries || m_entries->owners.load(std::memory_order_acquire) > 1) {
    auto* copy = new Shared{{1}, entries()};
    release();
    m_entries = copy;
  }
  // Owned by this copy alone from here on.
  return m_entries->entries;
}

const char* capture_mode_name(CaptureMode mode) {
  switch (mode) {
  case CaptureMode::hold_to_talk:
    return "hold_to_talk";
  case CaptureMode::toggle:
    return "toggle";
  }
  return "hold_to_talk";
}

const char* recording_state_name(RecordingState state) {
  switch (state) {
  case RecordingState::idle:
    return "idle";
  case RecordingState::recording:
    return "recording";
  case RecordingState::transcribing:
    return "transcribing";
  case RecordingState::error:
    return "error";
  }
  return "idle";
}

} // namespace vantelo::core
