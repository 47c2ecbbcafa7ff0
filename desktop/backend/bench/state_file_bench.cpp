// Saves and loads a state.json whose history holds 10,000 and 100,000 entries
// of 200-character transcripts, and times one capture step on the same state
// (change, copy, save beside the event text). Beside each figure it prints the floor or
// reference measured in the same run: the durable write of the same bytes
// (temporary + write + fsync + rename), memcpy, a plain read, and nlohmann's
// ordered_json dump(2) and parse of the same records.
//
//   state_file_bench [entries...]   (default: 10000 100000)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/snapshot_event.hpp"
#include "core/snapshot_json.hpp"
#include "core/snapshot_store.hpp"
#include "core/state_file.hpp"
#include "platform/file_system.hpp"
#include "platform/result.hpp"
#include "platform/testing/fake_shell.hpp"
#include "support/figures.hpp"
#include "support/large_state.hpp"

namespace {

using vantelo::bench::fail;

using namespace vantelo::core;
using Clock = std::chrono::steady_clock;

using vantelo::bench::make_large_snapshot;
using vantelo::bench::transcript_length;
using vantelo::bench::durable_write;
using vantelo::bench::read_file;

// Builds the snapshot's records as nlohmann ordered_json, keys in the order the file lists them,
// so that the dump(2) reference below produces the same bytes the program writes; the run fails if
// that dump's size differs from the file's. The microphone device index is always written as null
// here.
nlohmann::ordered_json to_ordered_json(const AppSnapshot& snapshot) {
  const Settings& s = snapshot.settings;
  nlohmann::ordered_json settings = {
      {"hold_to_talk_hotkey", s.hold_to_talk_hotkey},
      {"toggle_hotkey", s.toggle_hotkey},
      {"silence_timeout_ms", s.silence_timeout_ms},
      {"play_sounds", s.play_sounds},
      {"auto_paste", s.auto_paste},
      {"preserve_clipboard", s.preserve_clipboard},
      {"engine_name", s.engine_name},
      {"microphone_name", s.microphone_name},
      {"microphone_device_index", nullptr},
      {"active_model", s.active_model},
      {"active_device_backend", s.active_device_backend},
      {"compute_type", s.compute_type},
      {"beam_size", s.beam_size},
      {"language", s.language},
      {"cleanup_mode", s.cleanup_mode},
      {"phrase_hints", s.phrase_hints},
  };
  nlohmann::ordered_json history = nlohmann::ordered_json::array();
  for (const auto& e : snapshot.transcript_history) {
    history.push_back({{"id", e.id},
                       {"created_at", e.created_at},
                       {"mode", capture_mode_name(e.mode)},
                       {"duration_ms", e.duration_ms},
                       {"transcript", e.transcript},
                       {"inserted", e.inserted}});
  }
  // Six top-level keys: the parse reference checks for exactly this count.
  return {{"product_name", snapshot.product_name},
          {"status", recording_state_name(snapshot.status)},
          {"status_message", snapshot.status_message},
          {"storage_path", snapshot.storage_path},
          {"settings", std::move(settings)},
          {"transcript_history", std::move(history)}};
}

// Takes each event's payload and hands its buffer back for the next one, as
// the window does once the payload is on its way to the page.
class RecyclingShell final : public vantelo::platform::ShellServices {
public:
  using ShellServices::ShellServices;
  // Keeps the payload as the spare buffer rather than sending it anywhere, so the next capture
  // step can reuse its allocation.
  vantelo::Result<void> emit_event(std::string_view, std::string payload_json) override {
    m_spare = std::move(payload_json);
    return {};
  }
  // Hands back the last payload's string, cleared but keeping its capacity. Before any event has
  // been emitted, the spare is empty and this returns a fresh empty string.
  std::string payload_buffer() override {
    std::string buffer = std::move(m_spare);
    buffer.clear();
    return buffer;
  }
  // Neither the data folder nor hotkeys are reached by the capture step timed here, so both just
  // fail.
  vantelo::Result<std::filesystem::path> app_data_dir() const override {
    return std::unexpected("not used");
  }
  vantelo::Result<vantelo::platform::GlobalHotkeys*> add_hotkey_plugin(
      vantelo::platform::ShortcutHandler) override {
    return std::unexpected("not used");
  }

private:
  std::string m_spare;
};

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The median of rounds runs of body, in milliseconds.
double median_ms(int rounds, const std::function<void()>& body) {
  // Needs rounds > 0; with no samples, the index below would read past an empty vector.
  std::vector<double> samples;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    body();
    samples.push_back(ms_since(start));
  }
  std::sort(samples.begin(), samples.end());
  // Every caller passes an odd round count, 5 or 9, so this is the true middle sample: for 9
  // rounds, index 4 after sorting.
  return samples[samples.size() / 2];
}

void line(const char* what, double ms, std::size_t bytes) {
  // Throughput is bytes over seconds. For example, 50,000,000 bytes in 250 ms gives 50 / 0.25 =
  // 200 MB/s.
  std::printf("  %-52s %9.2f ms  %8.1f MB/s\n", what, ms, static_cast<double>(bytes) / 1e6 / (ms / 1e3));
}

void run(int entry_count, const std::filesystem::path& folder) {
  // Fewer rounds for the large history, where each round is slow; both counts are odd so the
  // median is one measured value.
  const int rounds = entry_count > 20000 ? 5 : 9;
  SnapshotStore state(folder / "quillet" / "state.json", make_large_snapshot(entry_count));
  // The first save writes the file outside the timing, so its bytes and size can serve as the
  // reference for every figure below.
  if (auto saved = persist_state(state); !saved) {
    fail("save failed: " + saved.error());
  }
  const std::string file = read_file(state.state_file_path);
  const std::size_t size = file.size();
  // Held as the value that the pretty and compact writers and the clone start from, and that every
  // load must reproduce.
  const AppSnapshot expected = *get_app_snapshot(state);

  std::printf("history: %d entries of %zu-character transcripts, state.json %.2f MB, median of %d rounds\n",
              entry_count, transcript_length, static_cast<double>(size) / 1e6, rounds);

  const double save_ms = median_ms(rounds, [&] {
    if (auto saved = persist_state(state); !saved) {
      fail("save failed: " + saved.error());
    }
  });
  std::string kept;
  const double serialise_ms = median_ms(rounds, [&] {
    // Writes into the same kept buffer every round, as the save does, so the reused allocation is
    // part of what is timed.
    if (write_app_snapshot_json_pretty(expected, kept).size() != size) {
      fail("the pretty text differs from the file");
    }
  });
  std::size_t compact_size = 0;
  const double compact_ms = median_ms(rounds, [&] { compact_size = write_app_snapshot_json(expected).size(); });
  const double clone_ms = median_ms(rounds, [&] {
    const AppSnapshot copy = clone_snapshot(expected);
    // The empty asm takes the copy's data as an input, so the compiler cannot drop the clone as
    // unused.
    asm volatile("" : : "r"(copy.transcript_history.data()) : "memory");
  });
  const std::filesystem::path reference = folder / "reference.json";
  const double durable_ms = median_ms(rounds, [&] { durable_write(reference, file); });
  std::string copy(size, '\0');
  const double memcpy_ms = median_ms(rounds, [&] {
    std::memcpy(copy.data(), file.data(), size);
    asm volatile("" : : "r"(copy.data()) : "memory");
  });
  const nlohmann::ordered_json records = to_ordered_json(expected);
  const double dump_ms = median_ms(rounds, [&] {
    if (records.dump(2).size() != size) {
      fail("nlohmann's dump differs in size from the file");
    }
  });

  // The comparison with the expected snapshot runs inside the timed body, so the load figure
  // includes that check.
  const double load_ms = median_ms(rounds, [&] {
    auto content = vantelo::platform::read_file_if_present(state.state_file_path);
    if (!content || !*content) {
      fail("the state file could not be read");
    }
    auto read = read_app_snapshot_json(**content);
    if (!read || *read != expected) {
      fail(std::string("read back failed: ") + (read ? "snapshot differs" : read.error()));
    }
  });
  const double read_ms = median_ms(rounds, [&] {
    if (read_file(state.state_file_path).size() != size) {
      fail("short read");
    }
  });
  const double parse_ms = median_ms(rounds, [&] {
    // Reads the file again each round, which is why this figure is labelled "with read".
    if (nlohmann::ordered_json::parse(read_file(state.state_file_path)).size() != 6) {
      fail("nlohmann parsed something else");
    }
  });

  // One capture step as the dictation engine runs it, the shell taking the
  // payload and dropping it.
  vantelo::platform::testing::FakeShell fakes;
  // The recycling shell is built on the fake shell's desktop services, so the step's event goes
  // nowhere and its buffer comes back for the next round.
  const vantelo::platform::AppHandle app(std::make_shared<RecyclingShell>(fakes.desktop()));
  bool flip = false;
  const double step_ms = median_ms(rounds, [&] {
    // Alternates between two statuses, so each round is a real change from the previous state and
    // not a repeat of the same values.
    flip = !flip;
    auto snapshot = update_and_emit_snapshot(app, state, [&](AppSnapshot& s) {
      s.status = flip ? RecordingState::transcribing : RecordingState::idle;
      s.status_message = flip ? "Transcribing the captured clip locally." : "Idle and ready for local dictation.";
    });
    if (!snapshot) {
      fail("capture step failed: " + snapshot.error());
    }
  });

  line("save (serialise + write + fsync + rename)", save_ms, size);
  line("  of which serialise, pretty, into the kept buffer", serialise_ms, size);
  line("reference: durable write of the same bytes", durable_ms, size);
  line("reference: memcpy of the same bytes", memcpy_ms, size);
  line("reference: nlohmann ordered_json dump(2)", dump_ms, size);
  line("load (read + parse)", load_ms, size);
  line("reference: read of the same file", read_ms, size);
  line("reference: nlohmann ordered_json parse (with read)", parse_ms, size);
  line("capture step (change, copy, save beside the event text)", step_ms, size);
  line("  of which the copy of the snapshot", clone_ms, size);
  line("  of which the event text (compact)", compact_ms, compact_size);
  // The step's cost against the durable write of the same bytes; a ratio under 2 meets the printed
  // target.
  std::printf("  %-52s %9.2f ms  (step / durable write: %.2f)\n", "target: twice the durable write", 2 * durable_ms,
              step_ms / durable_ms);
}

} // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    counts.push_back(std::atoi(argv[i]));
  }
  // With no arguments, runs both default history sizes.
  if (counts.empty()) {
    counts = {10000, 100000};
  }
  char folder_template[] = "/tmp/state-file-bench-XXXXXX";
  if (mkdtemp(folder_template) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = folder_template;
  // Every size uses the same scratch folder; each run's first save replaces the previous state
  // file there.
  for (const int count : counts) {
    run(count, folder);
  }
  // Removes the scratch folder only after all sizes are done; a failure inside a run leaves it
  // behind.
  std::filesystem::remove_all(folder);
  return 0;
}
