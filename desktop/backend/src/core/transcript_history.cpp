/*
 * Builds entries for the transcript history: it formats a local time as fixed-width text and
 * places a new entry at the front of the snapshot's history.
 */
#include "core/transcript_history.hpp"

#include <cstdio>

namespace vantelo::core {

std::string format_local_date_time(const platform::LocalDateTime& time) {
  char text[64];
  // Every field is zero-padded, so 9:05:03 becomes "09:05:03".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.year, time.month, time.day, time.hour,
                time.minute, time.second);
  return text;
}

void add_transcript_entry(AppSnapshot& snapshot, platform::Clock& clock, CaptureMode mode, std::string_view transcript,
                          bool inserted, std::uint64_t duration_ms) {
  TranscriptEntry entry;
  // The number is the count before the insert, so with 3 entries already the new one is "entry-4".
  entry.id = "entry-" + std::to_string(snapshot.transcript_history.size() + 1);
  entry.created_at = format_local_date_time(clock.now_local());
  entry.mode = mode;
  entry.duration_ms = duration_ms;
  entry.transcript = std::string(transcript);
  entry.inserted = inserted;
  auto& entries = snapshot.transcript_history.edit();
  // Inserting at the front keeps the newest entry first.
  entries.insert(entries.begin(), std::move(entry));
}

} // namespace vantelo::core
