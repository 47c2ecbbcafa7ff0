#pragma once

// A whole application for capture tests: the fake shell with its fake clock,
// tones, clipboard and keys, a registered dictation state over a snapshot
// store saving under the test's own folder, and helpers for captures, WAV
// files and waits.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/snapshot_store.hpp"
#include "dictation/active_recording.hpp"
#include "dictation/dictation_state.hpp"
#include "platform/testing/fake_shell.hpp"

namespace vantelo::testing {

// The tones a capture plays as it starts and as it stops.
inline constexpr platform::testing::Tone start_tone{880, std::chrono::milliseconds(45)};
inline constexpr platform::testing::Tone stop_tone{620, std::chrono::milliseconds(55)};

inline std::string le16(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A 16-bit PCM file with `samples` samples (all channels together) of silence.
inline std::string wav_file(std::uint32_t rate, std::uint16_t channels, std::uint32_t samples) {
  const std::uint32_t data = samples * 2;
  return "RIFF" + le32(36 + data) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(channels) + le32(rate) +
         le32(rate * channels * 2) + le16(channels * 2) + le16(16) + "data" + le32(data) + std::string(data, '\0');
}

// The worker's answer to a transcribe run that recognised `text`.
inline nlohmann::json transcription(const std::string& text) {
  const nlohmann::json reply{{"status", "ok"},   {"backend", "cpu"},     {"model", "small.en"},
                             {"language", "en"}, {"language_probability", 0.98}, {"duration", 1.0},
                             {"text", text}};
  return {{"stdout", reply.dump()}};
}

inline std::filesystem::path capture_dir() { return std::filesystem::path(VANTELO_FIXTURE_ROOT) / "samples" / "runtime-captures"; }

// Waits, bounded so that a fault fails instead of hanging, until `done` holds.
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// Like `eventually`, for long runs whose pace depends on the machine (a busy
// CI host, Wine): fails only once `progress` has not moved for as long as
// `eventually` would wait in all.
template <typename Progress>
bool eventually_advancing(const std::function<bool()>& done, Progress progress) {
  auto last = progress();
  int idle = 0;
  while (idle < 10000) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto now = progress();
    idle = now == last ? idle + 1 : 0;
    last = now;
  }
  return done();
}

// The snapshot store and the dictation part over it, as the application holds them.
struct CaptureState : core::SnapshotStore, dictation::DictationState {
  CaptureState(std::filesystem::path path, core::AppSnapshot initial)
      : core::SnapshotStore(std::move(path), std::move(initial)),
        dictation::DictationState(static_cast<core::SnapshotStore&>(*this)) {}
};

class CaptureApp {
public:
  explicit CaptureApp(const std::string& name) {
    auto made = platform::testing::make_fake_app();
    shell = std::move(made.first);
    app = std::make_unique<platform::AppHandle>(std::move(made.second));
    folder = std::filesystem::path(VANTELO_TEST_TMP) / "capture-apps" / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    state = std::make_shared<CaptureState>(folder / "quillet" / "state.json", core::make_default_snapshot());
    shell->state_registry().manage(std::shared_ptr<dictation::DictationState>(state));
    shell->clipboard.set_text("the user's text");
  }

  void change_settings(const std::function<void(core::Settings&)>& change) {
    auto snapshot = state->snapshot.lock();
    ASSERT_TRUE(snapshot.has_value());
    change((*snapshot)->settings);
  }

  [[nodiscard]] core::AppSnapshot snapshot() const {
    auto copy = core::get_app_snapshot(*state);
    EXPECT_TRUE(copy.has_value());
    return copy.value_or(core::AppSnapshot{});
  }

  // The status_message of each "app-snapshot" event sent so far.
  [[nodiscard]] std::vector<std::string> sent_messages() const {
    std::vector<std::string> out;
    for (const auto& event : shell->events()) {
      EXPECT_EQ(event.name, "app-snapshot");
      out.push_back(nlohmann::json::parse(event.payload).at("status_message").get<std::string>());
    }
    return out;
  }

  // What state.json holds now.
  [[nodiscard]] nlohmann::json saved() const {
    std::ifstream in(state->state_file_path);
    return nlohmann::json::parse(in);
  }

  [[nodiscard]] std::optional<dictation::ActiveRecording> active() const {
    auto slot = state->active_recording.lock();
    EXPECT_TRUE(slot.has_value());
    return slot ? **slot : std::nullopt;
  }

  // A capture that began `session` ago (by the fake clock), its file holding
  // `bytes` (none written for nullopt).
  std::filesystem::path put_capture(const std::string& file_name, core::CaptureMode mode,
                                    std::chrono::milliseconds session, const std::optional<std::string>& bytes) {
    std::filesystem::create_directories(capture_dir());
    const auto path = capture_dir() / file_name;
    std::filesystem::remove(path);
    if (bytes) {
      std::ofstream(path, std::ios::binary) << *bytes;
    }
    auto slot = state->active_recording.lock();
    EXPECT_TRUE(slot.has_value());
    **slot = dictation::ActiveRecording{path, shell->clock.now_monotonic() - session, mode};
    return path;
  }

  std::shared_ptr<platform::testing::FakeShell> shell;
  std::unique_ptr<platform::AppHandle> app;
  std::shared_ptr<CaptureState> state;
  std::filesystem::path folder;
};

} // namespace vantelo::testing
