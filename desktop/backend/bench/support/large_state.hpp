#pragma once

// What the benchmarks share: the history they measure with (entries of
// 200-character transcripts, newest first, as a long-used installation would
// hold them), and the floor of every save.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/records.hpp"

namespace vantelo::bench {

inline constexpr std::size_t transcript_length = 200;

inline core::AppSnapshot make_large_snapshot(int entry_count) {
  core::AppSnapshot snapshot = core::make_default_snapshot();
  const std::string words = "send the next build status update and keep the local dictation workflow focused on speed ";
  snapshot.transcript_history.reserve(static_cast<std::size_t>(entry_count));
  for (int i = entry_count; i >= 1; --i) {
    core::TranscriptEntry entry;
    entry.id = "entry-" + std::to_string(i);
    entry.created_at = "2026-03-14 09:26:53";
    entry.mode = i % 2 == 0 ? core::CaptureMode::toggle : core::CaptureMode::hold_to_talk;
    entry.duration_ms = 5300 + static_cast<std::uint64_t>(i);
    while (entry.transcript.size() < transcript_length) {
      entry.transcript += words;
    }
    entry.transcript.resize(transcript_length);
    entry.inserted = i % 3 != 0;
    snapshot.transcript_history.push_back(std::move(entry));
  }
  return snapshot;
}

// The floor of a save: the bytes go to a sibling file that is synced and renamed
// over the target, as every save does, with nothing to serialise. A failure
// ends the benchmark.
inline void durable_write(const std::filesystem::path& target, const std::string& bytes) {
  const auto give_up = [](const char* step) {
    std::fprintf(stderr, "durable write: %s: %s\n", step, std::strerror(errno));
    std::exit(1);
  };
  const std::string temporary = target.string() + ".ref";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    give_up("open");
  }
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      give_up("write");
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
    give_up("sync or rename");
  }
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

} // namespace vantelo::bench
