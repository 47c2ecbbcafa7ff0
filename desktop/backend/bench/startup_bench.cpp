// Start-up benchmark: the milestones from process start to a page that
// answers (main entered, window mapped, page loaded, first command received
// and answered), then the proportional memory (PSS) of every process of the
// program once the page is shown. Needs a display (DISPLAY); runs the real
// program's assembly with a fresh, temporary data folder, so every run is a
// first start.
//
//   startup_bench [settle-ms]   (default 1500: how long the page may render
//                                after its first snapshot before memory is read)

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "core/commands.hpp"
#include "core/run.hpp"
#include "dictation/project_paths.hpp"
#include "shell/app_context.hpp"
#include "shell/embedded_assets.hpp"
#include "support/bench_window.hpp"
#include "support/process_stats.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double at_main_ms = 0;
Clock::time_point main_started;
std::mutex print_lock;

double since_process_start_ms() {
  return at_main_ms + std::chrono::duration<double, std::milli>(Clock::now() - main_started).count();
}

void milestone(const char* what) {
  const std::lock_guard lock(print_lock);
  std::printf("  %-40s %7.0f ms\n", what, since_process_start_ms());
  std::fflush(stdout);
}

// The window's first map and the page's load steps, seen from GTK's signal
// emissions so the shell needs no hook of its own.
void watch_window_and_page() {
  // A signal is known only once its class exists; both classes live for the run.
  g_type_class_ref(GTK_TYPE_WINDOW);
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(
      g_signal_lookup("map-event", GTK_TYPE_WIDGET), 0,
      [](GSignalInvocationHint*, guint, const GValue* values, gpointer) -> gboolean {
        if (GTK_IS_WINDOW(g_value_get_object(&values[0]))) {
          milestone("window mapped");
          return FALSE;  // the first map only
        }
        return TRUE;
      },
      nullptr, nullptr);
  g_signal_add_emission_hook(
      g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0,
      [](GSignalInvocationHint*, guint, const GValue* values, gpointer) -> gboolean {
        const auto event = static_cast<WebKitLoadEvent>(g_value_get_enum(&values[1]));
        if (event == WEBKIT_LOAD_COMMITTED) {
          milestone("page committed");
        } else if (event == WEBKIT_LOAD_FINISHED) {
          milestone("page loaded");
          return FALSE;
        }
        return TRUE;
      },
      nullptr, nullptr);
}

// Says whether the set-up hook's daemon warm-up will run, since a start
// without it is much quicker than a real one.
void report_daemon_warm_up() {
  const auto python = vantelo::dictation::resolve_python_path();
  std::error_code error;
  if (!python) {
    std::printf("recorder daemon warm-up: skipped, no project root (%s)\n", python.error().c_str());
  } else if (!std::filesystem::exists(*python, error)) {
    std::printf("recorder daemon warm-up: skipped, %s does not exist (scripts/setup-venv.sh makes it); "
                "the times below leave out the daemon's start\n",
                python->c_str());
  } else {
    std::printf("recorder daemon warm-up: included (%s)\n", python->c_str());
  }
}

void report_memory(const std::string& data_folder) {
  // The set-up notes tell whether the daemon really started.
  std::ifstream in(data_folder + "/com.ornby.quillet/quillet/state.json");
  const auto state = nlohmann::json::parse(in, nullptr, false);
  if (!state.is_discarded() && state.contains("status_message")) {
    std::printf("status after start-up: %s\n", state["status_message"].get<std::string>().c_str());
  }
  std::printf("memory, proportional set size (shared pages split among the processes that map them):\n");
  double total = 0;
  for (const pid_t pid : vantelo::bench::process_tree(getpid())) {
    const auto pss = vantelo::bench::pss_mb(pid);
    if (!pss) {
      continue;
    }
    total += *pss;
    std::printf("  %-40s %7.1f MB\n", vantelo::bench::process_name(pid).c_str(), *pss);
  }
  std::printf("  %-40s %7.1f MB\n", "all processes", total);
  std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
  at_main_ms = vantelo::bench::ms_since_process_start();
  main_started = Clock::now();
  const int settle_ms = argc > 1 ? std::atoi(argv[1]) : 1500;

  auto data_folder = vantelo::bench::use_fresh_data_folder("startup-bench");
  if (!data_folder) {
    std::cerr << data_folder.error() << '\n';
    return 1;
  }
  report_daemon_warm_up();
  std::printf("milestones, from process start:\n");
  milestone("main entered");
  auto desktop = vantelo::bench::BenchDesktop::open();
  if (!desktop) {
    std::cerr << "startup_bench " << desktop.error() << '\n';
    return 1;
  }
  watch_window_and_page();
  auto builder = vantelo::core::make_app_builder(desktop->services());

  std::atomic<bool> first_seen{false};
  std::atomic<bool> measuring{false};
  builder.set_command_handler([&](const vantelo::platform::AppHandle& app, vantelo::platform::CommandRequest& request) {
    const bool first = !first_seen.exchange(true);
    if (first) {
      milestone(("first command received (" + request.name() + ")").c_str());
    }
    const bool handled = vantelo::core::dispatch_command(app, request);
    if (first && request.answered()) {
      milestone("first command answered");
    }
    // The main screen shows once the first snapshot is in; give it time to render.
    if (request.name() == "get_app_snapshot" && !measuring.exchange(true)) {
      std::thread([settle_ms, folder = *data_folder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
        {
          const std::lock_guard lock(print_lock);
          report_memory(folder);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::_Exit(0);
      }).detach();
    }
    return handled;
  });

  auto context = vantelo::shell::create_app_context(vantelo::shell::EmbeddedAssetTable(vantelo::shell::compiled_front_end()));
  if (auto ran = std::move(builder).run(std::move(context)); !ran) {
    std::cerr << "error while running application: " << ran.error() << '\n';
    return 101;
  }
  std::cerr << "the window closed before the page asked for its snapshot\n";
  return 1;
}
