/*
 * Tests the snapshot records: the values of the default snapshot and settings, and how copies of
 * the transcript history behave. Copies share entries until edit() is called on one of them, and a
 * change to one copy never shows in the other. An edit made after every other copy is dropped,
 * including a copy dropped on another thread, happens in place on the same storage.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/records.hpp"

namespace {

using namespace vantelo::core;

TEST(Records, DefaultSnapshotHoldsTheDefaultValues) {
  const AppSnapshot snapshot = make_default_snapshot();
  // Each default is spelled out, so a changed default fails here by name.
  EXPECT_EQ(snapshot.product_name, "Vantelo");
  EXPECT_EQ(snapshot.status, RecordingState::idle);
  EXPECT_EQ(snapshot.status_message, "Idle and ready for local dictation.");
  EXPECT_EQ(snapshot.storage_path, "");
  EXPECT_TRUE(snapshot.transcript_history.empty());

  const Settings& s = snapshot.settings;
  // The snapshot's settings must equal make_default_settings as a whole.
  EXPECT_EQ(s, make_default_settings());
  EXPECT_EQ(s.hold_to_talk_hotkey, "Ctrl+Alt+Backspace");
  EXPECT_EQ(s.toggle_hotkey, "Ctrl+Alt+Space");
  EXPECT_EQ(s.silence_timeout_ms, 1800U);
  EXPECT_TRUE(s.play_sounds && s.auto_paste && s.preserve_clipboard);
  EXPECT_EQ(s.engine_name, "faster-whisper");
  EXPECT_EQ(s.microphone_name, "Default System Microphone");
  EXPECT_FALSE(s.microphone_device_index.has_value());
  EXPECT_EQ(s.active_model, "small.en");
  EXPECT_EQ(s.active_device_backend, "cpu");
  EXPECT_EQ(s.compute_type, "int8");
  EXPECT_EQ(s.beam_size, 5U);
  EXPECT_EQ(s.language, "en");
  EXPECT_EQ(s.cleanup_mode, "light");
  EXPECT_EQ(s.phrase_hints, "");
}

TEST(Records, AChangeOfEitherCopyLeavesTheOther) {
  AppSnapshot original = make_default_snapshot();
  original.transcript_history.push_back(TranscriptEntry{"entry-1", "2026-01-01 00:00:00", CaptureMode::toggle, 5, "hi", true});
  // The clone starts equal to the original, and the checks below show the two are separate.
  AppSnapshot copy = clone_snapshot(original);
  ASSERT_EQ(copy, original);
  // edit() gives mutable entries for this copy only. The original still reads "hi".
  copy.transcript_history.edit()[0].transcript = "changed";
  copy.settings.language = "de";
  EXPECT_EQ(original.transcript_history[0].transcript, "hi");
  EXPECT_EQ(original.settings.language, "en");

  // The other way round, with the entries shared again.
  AppSnapshot later = clone_snapshot(original);
  // push_back on the original after a clone changes only the original's size.
  original.transcript_history.push_back(TranscriptEntry{});
  EXPECT_EQ(later.transcript_history.size(), 1U);
  EXPECT_EQ(original.transcript_history.size(), 2U);
}

TEST(Records, AnEditInPlaceComesAfterTheLastReadsOfACopyDroppedOnAnotherThread) {
  // The reader's only tie to the edit is the history's own count of copies:
  // ThreadSanitizer reports the edit when that count orders nothing.
  TranscriptHistory history{TranscriptEntry{"entry-1", "2026-01-01 00:00:00", CaptureMode::toggle, 5, "hi", true}};
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> dropped{false};
    // The thread's copy shares the history's entries, so the main thread's edit below must not
    // disturb the thread's read.
    std::thread reader([copy = history, &dropped]() mutable {
      EXPECT_FALSE(copy[0].transcript.empty());
      // Assigning an empty history drops the copy's share before the flag is set.
      copy = TranscriptHistory{};
      dropped.store(true, std::memory_order_relaxed);
    });
    while (!dropped.load(std::memory_order_relaxed)) {
      std::this_thread::yield();
    }
    const auto* before = history.data();
    // With the thread's copy gone, the history is the sole holder, so edit() works on the existing
    // storage.
    history.edit()[0].transcript = "round " + std::to_string(round);
    EXPECT_EQ(history.data(), before);  // edited in place, the copy being gone
    // The join comes after the edit, so the only thing ordering the edit after the reader's last
    // access is the history's own count of copies.
    reader.join();
  }
}

} // namespace
