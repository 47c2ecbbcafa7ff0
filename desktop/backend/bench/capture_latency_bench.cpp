// Capture latency through the real program: its window and page, hot keys,
// clipboard, recorder daemon and worker runs (the fixture worker of the bench
// project root), with 0, 10,000 and 100,000 entries in the history. Keys are
// pressed and released with XTest on a connection of the bench's own, as a
// keyboard would. Needs a display (DISPLAY); scripts/bench gives it a private
// Xvfb.
//
// Figures, medians over the rounds of each history size:
//   press -> start request   XTest press of Ctrl+Alt+Backspace to the daemon
//                            reading the start request (its log's monotonic time)
//   release -> Ctrl+V        XTest release to the program sending the paste chord
//   capture step             one change of the status as the engine makes it:
//                            copy, save beside the event's text, event handed
//                            to the shell; and apart, the window thread's
//                            hand-off of the event to the page
// beside the references of the same run: the fixed waits on the release path
// (the paste wait, plus the stop tone where a sound device exists), one
// interpreter start (python3 -c pass) and the durable write of the same state
// file (temporary + write + fsync + rename), each after the same pause as a
// capture step.
//
//   capture_latency_bench [entries...]   (default: 0 10000 100000)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/run.hpp"
#include "core/snapshot_event.hpp"
#include "core/snapshot_json.hpp"
#include "dictation/text_insertion.hpp"
#include "platform/clock.hpp"
#include "platform/linux/alsa_tones.hpp"
#include "platform/linux/gtk_support.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/xtest_keys.hpp"
#include "shell/app_context.hpp"
#include "shell/embedded_assets.hpp"
#include "support/figures.hpp"
#include "support/hold_to_talk.hpp"
#include "support/large_state.hpp"
#include "support/process_stats.hpp"


namespace {

using vantelo::bench::fail;
using vantelo::bench::median;
using vantelo::bench::ms_between;
using vantelo::bench::seconds_of;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vantelo::bench::output_of;

// The real XTest keys, noting when the paste chord goes out.
class TimedKeys final : public vantelo::platform::SyntheticKeys {
public:
  explicit TimedKeys(std::unique_ptr<vantelo::platform::SyntheticKeys> keys) : m_keys(std::move(keys)) {}
  std::size_t send_paste_chord() override {
    {
      const std::lock_guard lock(m_mutex);
      m_sent.push_back(Clock::now());
    }
    m_changed.notify_all();
    return m_keys->send_paste_chord();
  }
  bool any_held(std::uint32_t modifiers, std::span<const vantelo::platform::Key> keys) override {
    return m_keys->any_held(modifiers, keys);
  }
  std::optional<std::size_t> send_paste_chord_unless_held(std::uint32_t modifiers,
                                                          std::span<const vantelo::platform::Key> keys) override {
    auto sent = m_keys->send_paste_chord_unless_held(modifiers, keys);
    if (sent) {
      {
        const std::lock_guard lock(m_mutex);
        m_sent.push_back(Clock::now());
      }
      m_changed.notify_all();
    }
    return sent;
  }
  std::optional<Clock::time_point> wait_for_chord(std::size_t number, std::chrono::seconds bound) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, bound, [&] { return m_sent.size() >= number; })) {
      return std::nullopt;
    }
    return m_sent[number - 1];
  }

private:
  std::unique_ptr<vantelo::platform::SyntheticKeys> m_keys;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Clock::time_point> m_sent;
};

struct Run {
  std::vector<double> press_to_start;
  std::vector<double> release_to_paste;
  std::vector<double> release_to_stop;
  std::vector<double> step;
  std::vector<double> handoff;
  std::vector<double> durable;
};

void drive(const vantelo::platform::AppHandle& app, TimedKeys& keys, const fs::path& daemon_log, int entries,
           int rounds) {
  const auto state = app.try_state<vantelo::app::AppState>();
  if (!state) {
    fail("the application state is not registered");
  }
  // The page renders its first snapshot; a large history takes a while.
  std::this_thread::sleep_for(1500ms + std::chrono::milliseconds(entries / 20));

  Run run;
  vantelo::bench::HoldToTalkKeys driver;
  for (int round = 1; round <= rounds; ++round) {
    const auto held = vantelo::bench::hold_to_talk_once(
        driver, *state, daemon_log, {.after_release = [&](Clock::time_point released) {
          const auto pasted = keys.wait_for_chord(static_cast<std::size_t>(round), 60s);
          if (!pasted) {
            fail("no paste within a minute of the release");
          }
          run.release_to_paste.push_back(ms_between(released, *pasted));
          const auto stops = vantelo::bench::daemon_request_times(daemon_log, "stop");
          if (!stops.empty()) {
            run.release_to_stop.push_back((stops.back() - seconds_of(released)) * 1000.0);
          }
        }});
    run.press_to_start.push_back((held.start_read_at - seconds_of(held.pressed)) * 1000.0);
  }

  // One capture step as the engine runs it (copy, save beside the event's
  // text, the event handed to the shell), then the wait until the window
  // thread has handed it to the page: a task posted after it runs once that
  // is done, and whatever else the window thread has in hand comes first.
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    auto snapshot = vantelo::core::update_and_emit_snapshot(app, *state, [round](vantelo::core::AppSnapshot& s) {
      s.status_message = round % 2 == 0 ? "Transcribing the captured clip locally." : "Idle and ready for local dictation.";
    });
    if (!snapshot) {
      fail("capture step: " + snapshot.error());
    }
    const auto stepped = Clock::now();
    std::promise<void> delivered;
    auto done = delivered.get_future();
    vantelo::platform::gtk::post_to_window_thread([&delivered] { delivered.set_value(); });
    done.wait();
    run.step.push_back(ms_between(start, stepped));
    run.handoff.push_back(ms_between(stepped, Clock::now()));
    // The page renders each event; the next step waits until it has. Half way
    // through the pause, the durable write of the same file: after the same
    // pause as each step, the memory it writes through is as fresh as the
    // step's (back to back, it would reuse what the last round freed).
    const auto pause = 1000ms + std::chrono::milliseconds(entries / 20);
    std::this_thread::sleep_for(pause / 2);
    const std::string file = vantelo::bench::read_file(state->state_file_path);
    std::this_thread::sleep_for(pause / 2);
    const auto written = Clock::now();
    vantelo::bench::durable_write(state->state_file_path.parent_path() / "reference.json", file);
    run.durable.push_back(ms_between(written, Clock::now()));
    std::this_thread::sleep_for(pause);
  }

  const std::string file = vantelo::bench::read_file(state->state_file_path);
  std::printf("press_to_start %.2f\nrelease_to_paste %.2f\nrelease_to_stop %.2f\nstep %.2f\nhandoff %.2f\n"
              "durable %.2f\nfile_mb %.2f\n",
              median(run.press_to_start), median(run.release_to_paste), median(run.release_to_stop),
              median(run.step), median(run.handoff), median(run.durable), static_cast<double>(file.size()) / 1e6);
  std::fflush(stdout);
  std::_Exit(0);
}

// One history size, in a process of its own: the shell runs once per process.
int run_one(int entries, const fs::path& root_scratch) {
  const fs::path data = root_scratch / ("data-" + std::to_string(entries));
  const fs::path state_file = data / "com.ornby.quillet" / "quillet" / "state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file, std::ios::binary)
      << vantelo::core::write_app_snapshot_json_pretty(vantelo::bench::make_large_snapshot(entries));
  setenv("XDG_DATA_HOME", data.c_str(), 1);

  const fs::path daemon_log = root_scratch / ("daemon-" + std::to_string(entries) + ".log");
  vantelo::bench::use_fixture_scenario(root_scratch / ("scenario-" + std::to_string(entries) + ".json"), daemon_log);

  auto clipboard = vantelo::platform::create_x11_clipboard();
  auto xtest = vantelo::platform::create_xtest_keys();
  if (!clipboard || !xtest) {
    fail("needs a display: " + (clipboard ? xtest.error() : clipboard.error()));
  }
  TimedKeys keys(std::move(*xtest));
  const auto tones = vantelo::platform::create_alsa_tone_player();
  const int rounds = entries >= 100000 ? 5 : 9;
  fail(vantelo::bench::run_driven(
      vantelo::platform::DesktopServices{**clipboard, keys, *tones, vantelo::platform::system_clock()},
      [&keys, daemon_log, entries, rounds](const vantelo::platform::AppHandle& app) {
        drive(app, keys, daemon_log, entries, rounds);
      }));
}


double interpreter_start_ms() {
  std::vector<double> samples;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    if (!output_of({"/usr/bin/python3", "-c", "pass"})) {
      fail("python3 -c pass failed");
    }
    samples.push_back(ms_between(start, Clock::now()));
  }
  return median(samples);
}

// The stop tone's own length where a sound device plays it, else nothing.
double stop_tone_ms() {
  const auto tones = vantelo::platform::create_alsa_tone_player();
  const auto start = Clock::now();
  if (!tones->play(620, 55ms)) {
    return 0;
  }
  return ms_between(start, Clock::now());
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--one") {
    return run_one(std::atoi(argv[2]), argv[3]);
  }
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    sizes.push_back(std::atoi(argv[i]));
  }
  if (sizes.empty()) {
    sizes = {0, 10000, 100000};
  }
  char scratch_template[] = "/tmp/capture-latency-bench-XXXXXX";
  if (mkdtemp(scratch_template) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path scratch = scratch_template;
  const std::string self = fs::read_symlink("/proc/self/exe").string();

  const double python_ms = interpreter_start_ms();
  const double tone_ms = stop_tone_ms();
  const double paste_wait_ms = static_cast<double>(vantelo::dictation::paste_keys_delay.count());
  std::printf("references: paste wait %.0f ms, stop tone %s, one interpreter start (/usr/bin/python3 -c pass, the interpreter of the bench root) %.1f ms\n",
              paste_wait_ms, tone_ms > 0 ? (std::to_string(static_cast<int>(tone_ms)) + " ms").c_str() : "none (no sound device)",
              python_ms);
  std::printf("release -> Ctrl+V floor: fixed waits + one interpreter start = %.1f ms\n",
              paste_wait_ms + tone_ms + python_ms);
  std::printf("%9s %8s | %13s %12s %13s %13s | %11s %9s %13s %10s\n", "entries", "file MB", "press->start",
              "release->V", "above empty", "release->stop", "step", "hand-off", "durable write", "step/write");
  std::optional<double> empty_release;
  for (const int entries : sizes) {
    const auto out = output_of({self, "--one", std::to_string(entries), scratch.string()});
    if (!out) {
      std::printf("%9d  the run failed (see its standard error)\n", entries);
      continue;
    }
    std::istringstream lines(*out);
    std::map<std::string, double> figures;
    std::string key;
    double value = 0;
    while (lines >> key >> value) {
      figures[key] = value;
    }
    const double release = figures["release_to_paste"];
    const double step = figures["step"];
    const double durable = figures["durable"];
    if (!empty_release && entries == 0) {
      empty_release = release;
    }
    const std::string above = empty_release ? std::to_string(static_cast<int>(std::lround(release - *empty_release))) + " ms"
                                            : std::string("-");
    std::printf("%9d %8.2f | %10.2f ms %9.1f ms %13s %10.1f ms | %8.2f ms %6.2f ms %10.2f ms %10.2f\n", entries,
                figures["file_mb"], figures["press_to_start"], release, above.c_str(), figures["release_to_stop"], step,
                figures["handoff"], durable, durable > 0 ? step / durable : 0.0);
    std::fflush(stdout);
  }
  std::printf(
      "release->stop: the release to the daemon reading the stop request (part of release->V)\n"
      "above empty: release->V less the empty history's, beside a target of twice the durable write of the same row\n"
      "step: the backend work of one capture step (copy, save beside the event's text, event handed to the shell);\n"
      "  hand-off: then until the window thread has handed the event to the page; step/write: step / durable write,\n"
      "  beside a target of 2\n");
  fs::remove_all(scratch);
  return 0;
}
