/*
 * Tests add_transcript_entry and emit_snapshot. The first prepends a history entry whose id comes
 * from the history length and whose timestamp comes from the clock's local time. The second sends
 * the compact snapshot JSON as one "app-snapshot" event through the shell, or prints a single line
 * on stderr when the shell reports a failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/snapshot_json.hpp"
#include "core/snapshot_event.hpp"
#include "core/transcript_history.hpp"
#include "core_test_support.hpp"
#include "platform/testing/fake_shell.hpp"

namespace {

using namespace vantelo::core;
using vantelo::core::testing::entry_with_id;
using vantelo::platform::LocalDateTime;
using vantelo::platform::testing::FakeClock;
using vantelo::platform::testing::make_fake_app;

// Milliseconds are dropped from the timestamp, so 999 does not show. Adding to an empty history
// gives entry-1, and the next add gives entry-2.
TEST(TranscriptHistory, NewEntriesGoToTheFrontNumberedByLength) {
  FakeClock clock;
  clock.set_local(LocalDateTime{2026, 1, 2, 3, 4, 5, 999});
  AppSnapshot snapshot = make_default_snapshot();
  // An empty transcript with a false flag and zero milliseconds is still recorded as an entry.
  add_transcript_entry(snapshot, clock, CaptureMode::toggle, "", false, 0);
  clock.set_local(LocalDateTime{2026, 12, 31, 23, 59, 59, 0});
  add_transcript_entry(snapshot, clock, CaptureMode::hold_to_talk, "second", true, 5300);

  ASSERT_EQ(snapshot.transcript_history.size(), 2U);
  EXPECT_EQ(snapshot.transcript_history[0],
            (TranscriptEntry{"entry-2", "2026-12-31 23:59:59", CaptureMode::hold_to_talk, 5300, "second", true}));
  EXPECT_EQ(snapshot.transcript_history[1],
            (TranscriptEntry{"entry-1", "2026-01-02 03:04:05", CaptureMode::toggle, 0, "", false}));
}

// Five entries already exist, so the new id is "entry-6" even though that id is present. Ids are
// not kept unique.
TEST(TranscriptHistory, NumberingIgnoresTheIdsAlreadyPresent) {
  FakeClock clock;
  AppSnapshot snapshot = make_default_snapshot();
  for (const char* id : {"entry-6", "entry-4", "entry-3", "x", "entry-1"}) {
    snapshot.transcript_history.push_back(entry_with_id(id));
  }
  add_transcript_entry(snapshot, clock, CaptureMode::toggle, "t", true, 1);
  EXPECT_EQ(snapshot.transcript_history.front().id, "entry-6");
  EXPECT_EQ(snapshot.transcript_history[1].id, "entry-6");
}

// The payload must match write_app_snapshot_json exactly, so the event uses that same writer.
TEST(SnapshotEvent, SendsTheCompactSnapshot) {
  auto [shell, app] = make_fake_app();
  AppSnapshot snapshot = make_default_snapshot();
  snapshot.status = RecordingState::transcribing;
  emit_snapshot(app, snapshot);
  const auto events = shell->events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].name, "app-snapshot");
  EXPECT_EQ(events[0].payload, write_app_snapshot_json(snapshot));
}

TEST(SnapshotEvent, FailureIsOneLineOnStandardError) {
  auto [shell, app] = make_fake_app();
  // Setting this makes the fake shell's emit fail with this text.
  shell->emit_failure = "window is gone";
  ::testing::internal::CaptureStderr();
  emit_snapshot(app, make_default_snapshot());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed to emit app snapshot: window is gone\n");
  // A failed emit leaves no event behind.
  EXPECT_TRUE(shell->events().empty());
}

} // namespace
