#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

// The transcript history, newest first. Copies share the entries until one
// of them is changed, so copying a snapshot under its lock does not copy every
// entry. Only changes go through edit() and the calls below; reading never
// copies.
class TranscriptHistory {
public:
  using value_type = TranscriptEntry;
  using size_type = std::size_t;
  using const_iterator = std::vector<TranscriptEntry>::const_iterator;
  using iterator = const_iterator;
  using const_reference = const TranscriptEntry&;
  using reference = const_reference;

  TranscriptHistory() = default;
  TranscriptHistory(std::initializer_list<TranscriptEntry> entries)
      : TranscriptHistory(std::vector<TranscriptEntry>(entries)) {}
  explicit TranscriptHistory(std::vector<TranscriptEntry> entries)
      : m_entries(entries.empty() ? nullptr : new Shared{{1}, std::move(entries)}) {}
  TranscriptHistory(const TranscriptHistory& other) noexcept : m_entries(other.m_entries) {
    if (m_entries) {
      m_entries->owners.fetch_add(1, std::memory_order_relaxed);
    }
  }
  TranscriptHistory(TranscriptHistory&& other) noexcept : m_entries(std::exchange(other.m_entries, nullptr)) {}
  TranscriptHistory& operator=(TranscriptHistory other) noexcept {
    std::swap(m_entries, other.m_entries);
    return *this;
  }
  ~TranscriptHistory() { release(); }

  [[nodiscard]] std::size_t size() const { return m_entries ? m_entries->entries.size() : 0; }
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] const_iterator begin() const { return entries().begin(); }
  [[nodiscard]] const_iterator end() const { return entries().end(); }
  [[nodiscard]] const TranscriptEntry& operator[](std::size_t index) const { return entries()[index]; }
  [[nodiscard]] const TranscriptEntry& at(std::size_t index) const { return entries().at(index); }
  [[nodiscard]] const TranscriptEntry& front() const { return entries().front(); }
  [[nodiscard]] const TranscriptEntry* data() const { return entries().data(); }

  // The entries to change, copied first when another copy shares them.
  [[nodiscard]] std::vector<TranscriptEntry>& edit();
  void push_back(TranscriptEntry entry) { edit().push_back(std::move(entry)); }
  void reserve(std::size_t count) { edit().reserve(count); }

  friend bool operator==(const TranscriptHistory& a, const TranscriptHistory& b) {
    return a.m_entries == b.m_entries || a.entries() == b.entries();
  }

private:
  // The entries with the number of copies holding them. The count is our own,
  // not a shared_ptr's: its use_count() is a relaxed load, which would not
  // order an edit after the last reads of a copy released on another thread.
  struct Shared {
    std::atomic<std::size_t> owners;
    std::vector<TranscriptEntry> entries;
  };

  [[nodiscard]] const std::vector<TranscriptEntry>& entries() const;
  void release() noexcept;

  // Null for an empty history. Changed only through edit(), when no other copy
  // holds it: copies are made under the snapshot lock from the one being
  // changed, so a count of one cannot grow meanwhile.
  Shared* m_entries = nullptr;
};

// The whole user-visible state: the content of state.json, the reply of the
// state commands and the payload of "app-snapshot".
struct AppSnapshot {
  std::string product_name;
  RecordingState status = RecordingState::idle;
  std::string status_message;
  std::string storage_path;
  Settings settings;
  TranscriptHistory transcript_history;  // newest first

  friend bool operator==(const AppSnapshot&, const AppSnapshot&) = default;
};

inline constexpr const char* default_product_name = "Vantelo";
inline constexpr const char* idle_status_message = "Idle and ready for local dictation.";
inline constexpr const char* hold_to_talk_hotkey_label = "Ctrl+Alt+Backspace";
inline constexpr const char* toggle_hotkey_label = "Ctrl+Alt+Space";

[[nodiscard]] Settings make_default_settings();
[[nodiscard]] AppSnapshot make_default_snapshot();
// An independent copy: a change of either leaves the other as it was (the
// history's entries are shared until then).
[[nodiscard]] AppSnapshot clone_snapshot(const AppSnapshot& snapshot);

// The JSON names of the enumerations.
[[nodiscard]] const char* capture_mode_name(CaptureMode mode);
[[nodiscard]] const char* recording_state_name(RecordingState state);

} // namespace vantelo::core
