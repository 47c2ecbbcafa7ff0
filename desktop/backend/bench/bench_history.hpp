/*
 * Builds a default snapshot whose history holds entry_count generated entries, each with a
 * transcript of exactly transcript_length characters.
 */
#pragma once

// The history the benchmarks measure with: entries of 200-character
// transcripts, newest first, as a long-used installation would hold them.

#include <cstddef>
#include <string>

#include "core/records.hpp"

namespace vantelo::bench {

inline constexpr std::size_t transcript_length = 200;

inline core::AppSnapshot make_large_snapshot(int entry_count) {
  core::AppSnapshot snapshot = core::make_default_snapshot();
  const std::string words = "send the next build status update and keep the local dictation workflow focused on speed ";
  snapshot.transcript_history.reserve(static_cast<std::size_t>(entry_count));
  // Counting down puts the highest id first: with 3 entries, the ids run entry-3, entry-2,
  // entry-1.
  for (int i = entry_count; i >= 1; --i) {
    core::TranscriptEntry entry;
    entry.id = "entry-" + std::to_string(i);
    entry.created_at = "2026-03-14 09:26:53";
    // Even i uses toggle and odd i uses hold_to_talk.
    entry.mode = i % 2 == 0 ? core::CaptureMode::toggle : core::CaptureMode::hold_to_talk;
    entry.duration_ms = 5300 + static_cast<std::uint64_t>(i);
    while (entry.transcript.size() < transcript_length) {
      entry.transcript += words;
    }
    // Trims the last repeat of the phrase so every transcript is exactly 200 characters.
    entry.transcript.resize(transcript_length);
    // Entries whose i is a multiple of 3 (3, 6, …) are marked not inserted.
    entry.inserted = i % 3 != 0;
    snapshot.transcript_history.push_back(std::move(entry));
  }
  return snapshot;
}

} // namespace vantelo::bench
