#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/result.hpp"
#include "platform/synthetic_keys.hpp"
#include "platform/tones.hpp"

namespace vantelo::platform::testing {

// A clipboard in memory. `text` empty means it holds no text (an image, files or nothing).
class FakeClipboard final : public Clipboard {
public:
  Result<std::string> read_text() override {
    const std::lock_guard lock(m_mutex);
    if (!text) {
      return std::unexpected("no text on the clipboard");
    }
    return *text;
  }
  Result<void> write_text(const std::string& value) override {
    const std::lock_guard lock(m_mutex);
    if (!write_failures.empty()) {
      auto failure = write_failures.front();
      write_failures.erase(write_failures.begin());
      if (failure) {
        return std::unexpected(*failure);
      }
    }
    text = value;
    writes.push_back(value);
    return {};
  }
  void wait_until_fetched(std::chrono::milliseconds) override {}
  // What another program left on the clipboard. Made afresh rather than
  // assigned over: GCC 12's optimiser otherwise takes the text for read before
  // it was ever set.
  void set_text(std::optional<std::string> value) {
    const std::lock_guard lock(m_mutex);
    if (value) {
      text.emplace(std::move(*value));
    } else {
      text.reset();
    }
  }

  std::optional<std::string> text;
  std::vector<std::string> writes;
  // Consumed one per write: a text makes that write fail, nullopt lets it pass.
  std::vector<std::optional<std::string>> write_failures;

private:
  std::mutex m_mutex;
};

// Counts paste chords; `accepted` is what the system reports for each. The
// first `held_queries` looks at the keys, a chord's own included, find one held.
class FakeKeys final : public SyntheticKeys {
public:
  struct HeldQuery {
    std::uint32_t modifiers = 0;
    std::vector<Key> keys;
    std::size_t chords_before = 0;  // chords sent before the question
    friend bool operator==(const HeldQuery&, const HeldQuery&) = default;
  };

  std::size_t send_paste_chord() override {
    const std::lock_guard lock(m_mutex);
    ++chords;
    return accepted;
  }
  bool any_held(std::uint32_t modifiers, std::span<const Key> keys) override {
    const std::lock_guard lock(m_mutex);
    return held(modifiers, keys);
  }
  std::optional<std::size_t> send_paste_chord_unless_held(std::uint32_t modifiers, std::span<const Key> keys) override {
    const std::lock_guard lock(m_mutex);
    if (held(modifiers, keys)) {
      return std::nullopt;
    }
    ++chords;
    return accepted;
  }
  std::size_t accepted = paste_chord_events;
  std::size_t chords = 0;
  std::size_t held_queries = 0;
  std::vector<HeldQuery> queries;

private:
  bool held(std::uint32_t modifiers, std::span<const Key> keys) {
    queries.push_back({modifiers, {keys.begin(), keys.end()}, chords});
    if (held_queries == 0) {
      return false;
    }
    --held_queries;
    return true;
  }

  std::mutex m_mutex;
};

struct Tone {
  unsigned frequency_hz = 0;
  std::chrono::milliseconds duration{};
  friend bool operator==(const Tone&, const Tone&) = default;
};

// Records the tones asked for; `fail` makes each one fail as a missing device would.
class FakeTones final : public TonePlayer {
public:
  Result<void> play(unsigned frequency_hz, std::chrono::milliseconds duration) override {
    const std::lock_guard lock(m_mutex);
    played.push_back({frequency_hz, duration});
    if (fail) {
      return std::unexpected("no sound device");
    }
    return {};
  }
  [[nodiscard]] std::vector<Tone> tones() const {
    const std::lock_guard lock(m_mutex);
    return played;
  }
  bool fail = false;
  std::vector<Tone> played;

private:
  mutable std::mutex m_mutex;
};

} // namespace vantelo::platform::testing
