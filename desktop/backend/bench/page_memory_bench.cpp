// Memory of the window's web process across a run of dictations, through the
// real program: its window and page, hot keys, clipboard, recorder daemon and
// worker runs (the fixture worker of the bench project root), starting from a
// history of 10,000 entries (or as many as asked). Every dictation sends the page the whole snapshot
// several times, so what the page or the engine keeps of old snapshots shows
// here. Keys are pressed with XTest on a connection of the bench's own. Needs a
// display (DISPLAY); scripts/bench gives it a private Xvfb.
//
// Prints the proportional set size (shared pages split among the processes
// that map them) of the web process and of the program before the first
// dictation, after every 10, and after a quiet spell at the end; beside it,
// the web process's CPU time per dictation over those 10: the snapshots the
// page is handed at every step of a capture, and whatever it draws meanwhile
// (the status dot pulses while a capture runs).
//
//   page_memory_bench [entries [dictations [quiet_seconds]]]   (default: 10000 40 30)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "core/snapshot_json.hpp"
#include "dictation/text_insertion.hpp"
#include "support/bench_window.hpp"
#include "support/figures.hpp"
#include "support/hold_to_talk.hpp"
#include "support/large_state.hpp"
#include "support/process_stats.hpp"

namespace {

using vantelo::bench::fail;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Options {
  int entries = 10000;
  int dictations = 40;
  int quiet_seconds = 30;
};

std::optional<pid_t> web_process() {
  for (const pid_t pid : vantelo::bench::process_tree(getpid())) {
    if (vantelo::bench::process_name(pid) == "WebKitWebProcess") {
      return pid;
    }
  }
  return std::nullopt;
}

double cpu_of(pid_t pid) {
  const auto seconds = vantelo::bench::cpu_seconds(std::to_string(pid));
  if (!seconds) {
    fail("cannot read the web process's CPU time");
  }
  return *seconds;
}

void report(const char* when, pid_t web, std::optional<double> cpu_ms_per_dictation = std::nullopt) {
  const auto page = vantelo::bench::pss_mb(web);
  const auto program = vantelo::bench::pss_mb(getpid());
  if (!page || !program) {
    fail("cannot read smaps_rollup");
  }
  std::printf("  %-28s web process %8.1f MB   program %8.1f MB", when, *page, *program);
  if (cpu_ms_per_dictation) {
    std::printf("   web process CPU %6.0f ms per dictation", *cpu_ms_per_dictation);
  }
  std::printf("\n");
  std::fflush(stdout);
}

vantelo::bench::PageShown page_shown;

void drive(const vantelo::platform::AppHandle& app, Options options) {
  const auto state = app.try_state<vantelo::app::AppState>();
  if (!state) {
    fail("the application state is not registered");
  }
  // The page renders its first snapshot; a large history takes a while.
  if (!page_shown.wait(900s)) {
    fail("the page never showed its first snapshot");
  }
  std::this_thread::sleep_for(2000ms);
  const auto web = web_process();
  if (!web) {
    fail("no web process among the program's children");
  }
  std::printf("web process PSS with %d entries in the history (pid %d):\n", options.entries, *web);
  report("before the first dictation", *web);

  vantelo::bench::HoldToTalkKeys keys;
  double cpu_before = cpu_of(*web);
  int dictations_before = 0;
  for (int dictation = 1; dictation <= options.dictations; ++dictation) {
    const std::size_t before = vantelo::bench::progress_of(*state).entries;
    keys.press();
    std::this_thread::sleep_for(1200ms);
    keys.release();
    for (int waited = 0;; ++waited) {
      const auto now = vantelo::bench::progress_of(*state);
      if (now.status == vantelo::core::RecordingState::idle && now.entries > before) {
        break;
      }
      if (waited > 1200) {
        fail("dictation " + std::to_string(dictation) + " did not end");
      }
      std::this_thread::sleep_for(50ms);
    }
    // The clipboard's restore waits for the paste to be fetched (no one fetches it here).
    std::this_thread::sleep_for(vantelo::dictation::paste_fetch_bound + 200ms);
    if (dictation % 10 == 0 || dictation == options.dictations) {
      const double cpu_now = cpu_of(*web);
      report(("after " + std::to_string(dictation) + " dictations").c_str(), *web,
             (cpu_now - cpu_before) * 1000.0 / (dictation - dictations_before));
      cpu_before = cpu_now;
      dictations_before = dictation;
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(options.quiet_seconds));
  report(("after " + std::to_string(options.quiet_seconds) + " s without events").c_str(), *web);
  std::_Exit(0);
}

} // namespace

int main(int argc, char** argv) {
  Options options;
  if (argc > 1) options.entries = std::atoi(argv[1]);
  if (argc > 2) options.dictations = std::atoi(argv[2]);
  if (argc > 3) options.quiet_seconds = std::atoi(argv[3]);

  char scratch_template[] = "/tmp/page-memory-bench-XXXXXX";
  if (mkdtemp(scratch_template) == nullptr) {
    fail("cannot make a scratch folder");
  }
  const fs::path scratch = scratch_template;
  const fs::path state_file = scratch / "data" / "com.ornby.quillet" / "quillet" / "state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file, std::ios::binary)
      << vantelo::core::write_app_snapshot_json_pretty(vantelo::bench::make_large_snapshot(options.entries));
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);

  const nlohmann::json transcription = {{"status", "ok"}, {"backend", "fixture"}, {"model", "small.en"},
                                        {"language", "en"}, {"language_probability", 0.99}, {"duration", 1.2},
                                        {"text", "send the build status update"}};
  const fs::path scenario = scratch / "scenario.json";
  std::ofstream(scenario) << nlohmann::json{
      {"transcribe", {{"stdout", transcription.dump()}}},
      {"recorder_daemon", {{"log", (scratch / "daemon.log").string()}, {"starts", {{{"mode", "realistic"}}}}}}}
                                 .dump();
  setenv("VANTELO_FIXTURE_SCENARIO", scenario.c_str(), 1);

  auto desktop = vantelo::bench::BenchDesktop::open();
  if (!desktop) {
    fail(desktop.error());
  }
  fail(vantelo::bench::run_driven(
      desktop->services(), [options](const vantelo::platform::AppHandle& app) { drive(app, options); },
      {.commands = [](vantelo::platform::CommandRequest& request) { return page_shown.handle(request); },
       .wrap_page = [](std::unique_ptr<vantelo::platform::AssetProvider> page) {
         return vantelo::bench::page_with_script(std::move(page), std::string(vantelo::bench::page_shown_script));
       }}));
}
