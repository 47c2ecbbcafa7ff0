// Writes and reads back a state.json whose history holds 10,000 entries of
// 200-character transcripts; prints the times, the file size and MB/s.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/snapshot_json.hpp"

namespace {

using namespace vantelo::core;
using Clock = std::chrono::steady_clock;

constexpr int entry_count = 10000;
constexpr std::size_t transcript_length = 200;
constexpr int rounds = 7;

AppSnapshot make_large_snapshot() {
  AppSnapshot snapshot = make_default_snapshot();
  const std::string words = "send the next build status update and keep the local dictation workflow focused on speed ";
  snapshot.transcript_history.reserve(entry_count);
  for (int i = entry_count; i >= 1; --i) {
    TranscriptEntry entry;
    entry.id = "entry-" + std::to_string(i);
    entry.created_at = "2026-03-14 09:26:53";
    entry.mode = i % 2 == 0 ? CaptureMode::toggle : CaptureMode::hold_to_talk;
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

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double megabytes_per_second(std::size_t bytes, double ms) { return static_cast<double>(bytes) / 1e6 / (ms / 1e3); }

} // namespace

int main() {
  char folder_template[] = "/tmp/state-file-bench-XXXXXX";
  if (mkdtemp(folder_template) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = folder_template;
  AppState state(folder / "quillet" / "state.json", make_large_snapshot());
  const AppSnapshot expected = *get_app_snapshot(state);

  std::vector<double> serialise;
  std::vector<double> save;
  std::vector<double> load;
  std::size_t size = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    const std::string text = write_app_snapshot_json_pretty(expected);
    serialise.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    size = text.size();

    start = Clock::now();
    if (auto saved = persist_state(state); !saved) {
      std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
      return 1;
    }
    save.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    start = Clock::now();
    std::ifstream in(state.state_file_path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    auto read = read_app_snapshot_json(content.str());
    load.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!read || *read != expected) {
      std::fprintf(stderr, "read back failed: %s\n", read ? "snapshot differs" : read.error().c_str());
      return 1;
    }
  }
  std::filesystem::remove_all(folder);

  const double serialise_ms = median_ms(serialise);
  const double save_ms = median_ms(save);
  const double load_ms = median_ms(load);
  std::printf("history: %d entries of %zu-character transcripts, median of %d rounds\n", entry_count,
              transcript_length, rounds);
  std::printf("file size:            %zu bytes (%.2f MB)\n", size, static_cast<double>(size) / 1e6);
  std::printf("pretty write (memory): %8.2f ms  %8.1f MB/s\n", serialise_ms, megabytes_per_second(size, serialise_ms));
  std::printf("save (write + fsync):  %8.2f ms  %8.1f MB/s\n", save_ms, megabytes_per_second(size, save_ms));
  std::printf("read back + parse:     %8.2f ms  %8.1f MB/s\n", load_ms, megabytes_per_second(size, load_ms));
  return 0;
}
