// Start-up benchmark: the milestones from process start to the status card
// painted, for a history of N entries, through the real program, its window
// and WebKitGTK's web process; then, in the same web view, JSON.parse of the
// snapshot the page was given (the floor of the page's share), the history's
// DOM nodes, and the proportional memory (PSS) of every process of the program
// once the page is shown. Needs a display (DISPLAY); runs the real program's
// assembly with a fresh, temporary data folder, so every run is a first start.
// Each history size runs in a process of its own.
//
//   startup_bench [entries...]   (default: 0 1000 10000 100000)
//
// The set-up's milestones: it begins once the window is made, and waits there
// for the state file's read, which began as the program was assembled.
//
// The milestones of the snapshot's way, in the order they happen:
//   get_app_snapshot received / answered   in the program: the command's
//                      copy of the state and its JSON
//   reply's bytes in the page, read   a reply through shared memory: the
//                      bridge reads it into a page string
//   reply in the page  the page's JSON.parse of the reply begins: the reply's
//                      way through WebKit into a page string
//   JSON.parse ends
//   status card in the DOM   React's first render of the main screen
//   status card painted      the first frame after it has been drawn

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/run.hpp"
#include "core/snapshot_json.hpp"
#include "dictation/project_paths.hpp"
#include "shell/app_context.hpp"
#include "shell/embedded_assets.hpp"
#include "support/bench_window.hpp"
#include "support/figures.hpp"
#include "support/large_state.hpp"
#include "support/process_stats.hpp"

extern char** environ;

namespace {

using vantelo::bench::fail;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double at_main_ms = 0;
Clock::time_point main_started;
std::mutex print_lock;

double since_process_start_ms() {
  return at_main_ms + std::chrono::duration<double, std::milli>(Clock::now() - main_started).count();
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The wall clock's reading at process start: the page's marks are wall-clock times.
double process_start_wall_ms = 0;

void print_milestone(const char* what, double ms) {
  const std::lock_guard lock(print_lock);
  std::printf("  %-44s %8.0f ms\n", what, ms);
  std::fflush(stdout);
}

void milestone(const char* what) { print_milestone(what, since_process_start_ms()); }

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

// Runs in the page before its own scripts. The first JSON.parse of a snapshot
// is the reply's; once the status card is in the DOM, the first frame after
// it marks the paint (a task posted from a frame callback runs once that frame
// is drawn). Then the same text is parsed again, here, as the floor, and the
// history's elements are counted.
constexpr std::string_view watcher = R"js(<script>
(() => {
  const now = () => performance.timeOrigin + performance.now();
  const parse = JSON.parse;
  const marks = {};
  let text = null;
  const isSnapshot = (t) => typeof t === 'string' && t.length > 100 && t.slice(0, 64).includes('"product_name"');
  JSON.parse = function (t, reviver) {
    if (text !== null || !isSnapshot(t)) return parse.call(JSON, t, reviver);
    text = t;
    marks.parseStart = now();
    const value = parse.call(JSON, t, reviver);
    marks.parseEnd = now();
    return value;
  };
  // A reply that comes through shared memory is read with the bridge's decoder.
  const decode = TextDecoder.prototype.decode;
  TextDecoder.prototype.decode = function (bytes, options) {
    if (marks.decodeStart !== undefined || !bytes || bytes.length < 100000) return decode.call(this, bytes, options);
    marks.decodeStart = now();
    const decoded = decode.call(this, bytes, options);
    marks.decodeEnd = now();
    return decoded;
  };
  const observer = new MutationObserver(() => {
    if (!document.querySelector('.status-card')) return;
    observer.disconnect();
    marks.dom = now();
    requestAnimationFrame(() => setTimeout(() => {
      marks.painted = now();
      const floors = [];
      for (let i = 0; i < 3; ++i) {
        const start = now();
        parse.call(JSON, text);
        floors.push(now() - start);
      }
      floors.sort((a, b) => a - b);
      marks.parseFloor = floors[1];
      const history = document.querySelector('.history-panel');
      marks.historyNodes = history ? history.getElementsByTagName('*').length + 1 : 0;
      marks.documentNodes = document.getElementsByTagName('*').length;
      marks.replyMb = text.length / 1e6;
      text = null;
      window.__shell_internals__.invoke('bench_shown', { marks: JSON.stringify(marks) });
    }, 0));
  });
  observer.observe(document, { childList: true, subtree: true });
})();
</script>
)js";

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

double report_memory() {
  std::printf("  memory, proportional set size (shared pages split among the processes that map them):\n");
  double total = 0;
  double web = 0;
  for (const pid_t pid : vantelo::bench::process_tree(getpid())) {
    const auto pss = vantelo::bench::pss_mb(pid);
    if (!pss) {
      continue;
    }
    total += *pss;
    const std::string name = vantelo::bench::process_name(pid);
    if (name == "WebKitWebProcess") {
      web = *pss;
    }
    std::printf("    %-42s %8.1f MB\n", name.c_str(), *pss);
  }
  std::printf("    %-42s %8.1f MB\n", "all processes", total);
  std::fflush(stdout);
  return web;
}

// One history size, its data folder (XDG_DATA_HOME) made by the caller: prints
// its milestones and writes its figures, one JSON line, to `results`.
int run_one(int entries, int settle_ms, const std::string& results) {
  at_main_ms = vantelo::bench::ms_since_process_start();
  main_started = Clock::now();
  process_start_wall_ms = wall_ms() - at_main_ms;
  if (std::getenv("XDG_DATA_HOME") == nullptr) {
    fail("no data folder");
  }
  std::printf("%d entries in the history; milestones, from the program's start:\n", entries);
  milestone("main entered");
  auto desktop = vantelo::bench::BenchDesktop::open();
  if (!desktop) {
    fail(desktop.error());
  }
  watch_window_and_page();
  auto builder = vantelo::app::make_app_builder(desktop->services());
  milestone("assembled; the state file's read begins");
  // The real set-up, between two milestones. It waits for the state file's
  // read, which began in make_app_builder.
  builder.set_setup_hook([setup = builder.setup_hook()](const vantelo::platform::AppHandle& app) {
    milestone("set-up begins");
    auto done = setup(app);
    milestone("set-up ends (the page's load begins)");
    return done;
  });

  std::atomic<bool> first_seen{false};
  std::atomic<bool> snapshot_seen{false};
  double snapshot_answered = 0;
  builder.set_command_handler([&](const vantelo::platform::AppHandle& app, vantelo::platform::CommandRequest& request) {
    if (request.name() == "bench_shown") {
      const auto marks = nlohmann::json::parse(request.arguments().value("marks", "{}"), nullptr, false);
      request.resolve("null");
      if (marks.is_discarded()) {
        fail("the page's marks are not JSON");
      }
      const auto since_start = [&](const char* key) { return marks.value(key, 0.0) - process_start_wall_ms; };
      if (marks.contains("decodeStart")) {
        print_milestone("reply's bytes in the page, read into a string", since_start("decodeStart"));
        print_milestone("read", since_start("decodeEnd"));
      }
      print_milestone("reply in the page (its JSON.parse begins)", since_start("parseStart"));
      print_milestone("JSON.parse ends", since_start("parseEnd"));
      print_milestone("status card in the DOM", since_start("dom"));
      print_milestone("status card painted", since_start("painted"));
      const double painted = since_start("painted");
      nlohmann::json row{{"entries", entries},
                               {"reply_mb", marks.value("replyMb", 0.0)},
                               {"answered", snapshot_answered},
                               {"parse_start", since_start("parseStart")},
                               {"parse", marks.value("parseEnd", 0.0) - marks.value("parseStart", 0.0)},
                               {"render", marks.value("dom", 0.0) - marks.value("parseEnd", 0.0)},
                               {"paint", marks.value("painted", 0.0) - marks.value("dom", 0.0)},
                               {"painted", painted},
                               {"parse_floor", marks.value("parseFloor", 0.0)},
                               {"history_nodes", marks.value("historyNodes", 0)},
                               {"document_nodes", marks.value("documentNodes", 0)}};
      std::thread([settle_ms, row, results]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
        {
          const std::lock_guard lock(print_lock);
          std::printf("  JSON.parse of that snapshot again, in this web view: %.0f ms\n",
                      row["parse_floor"].get<double>());
          std::printf("  history's DOM nodes %d, the document's %d\n", row["history_nodes"].get<int>(),
                      row["document_nodes"].get<int>());
          row["web_pss"] = report_memory();
        }
        std::ofstream(results, std::ios::app) << row.dump() << '\n';
        std::_Exit(0);
      }).detach();
      return true;
    }
    const bool first = !first_seen.exchange(true);
    if (first) {
      milestone(("first command received (" + request.name() + ")").c_str());
    }
    const bool snapshot = request.name() == "get_app_snapshot" && !snapshot_seen.exchange(true);
    if (snapshot) {
      milestone("get_app_snapshot received");
    }
    const bool handled = vantelo::app::dispatch_command(app, request);
    if (first && request.answered()) {
      milestone("first command answered");
    }
    if (snapshot) {
      snapshot_answered = since_process_start_ms();
      print_milestone("get_app_snapshot answered", snapshot_answered);
      // The command's own parts, once more: the state's copy and its JSON.
      if (const auto state = app.try_state<vantelo::app::AppState>()) {
        const auto copy_start = Clock::now();
        const auto copy = vantelo::core::get_app_snapshot(*state);
        const auto write_start = Clock::now();
        const std::string text = copy ? vantelo::core::write_app_snapshot_json(*copy) : std::string();
        const auto end = Clock::now();
        const std::lock_guard lock(print_lock);
        std::printf("  (the command again: copy %.0f ms, JSON %.0f ms, %.1f MB)\n",
                    std::chrono::duration<double, std::milli>(write_start - copy_start).count(),
                    std::chrono::duration<double, std::milli>(end - write_start).count(),
                    static_cast<double>(text.size()) / 1e6);
        std::fflush(stdout);
      }
    }
    return handled;
  });

  auto context = vantelo::shell::create_app_context(vantelo::shell::EmbeddedAssetTable(vantelo::shell::compiled_front_end()));
  context.assets = vantelo::bench::page_with_script(std::move(context.assets), std::string(watcher));
  if (auto ran = std::move(builder).run(std::move(context)); !ran) {
    std::cerr << "error while running application: " << ran.error() << '\n';
    return 101;
  }
  fail("the window closed before the page was shown");
}

} // namespace

int main(int argc, char** argv) {
  constexpr int settle_ms = 1500;  // how long the page may settle after its paint before memory is read
  if (argc == 4 && std::string_view(argv[1]) == "--one") {
    return run_one(std::atoi(argv[2]), settle_ms, argv[3]);
  }
  std::vector<std::string> sizes;
  for (int i = 1; i < argc; ++i) {
    sizes.emplace_back(argv[i]);
  }
  if (sizes.empty()) {
    sizes = {"0", "1000", "10000", "100000"};
  }
  report_daemon_warm_up();
  std::fflush(stdout);
  char results_template[] = "/tmp/startup-bench-XXXXXX";
  const int results_fd = mkstemp(results_template);
  if (results_fd < 0) {
    fail("cannot make a results file");
  }
  ::close(results_fd);
  const std::string results = results_template;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (const std::string& size : sizes) {
    // The state is written here, so the program's start has nothing of it.
    auto data_folder = vantelo::bench::use_fresh_data_folder("startup-bench");
    if (!data_folder) {
      fail(data_folder.error());
    }
    if (const int entries = std::atoi(size.c_str()); entries > 0) {
      const fs::path state_file = fs::path(*data_folder) / "com.ornby.quillet" / "quillet" / "state.json";
      fs::create_directories(state_file.parent_path());
      std::ofstream(state_file, std::ios::binary)
          << vantelo::core::write_app_snapshot_json_pretty(vantelo::bench::make_large_snapshot(entries));
    }
    std::string one = "--one";
    std::vector<char*> args{const_cast<char*>(self.c_str()), one.data(), const_cast<char*>(size.c_str()),
                            const_cast<char*>(results.c_str()), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, args.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("%s entries: the run failed (see its standard error)\n", size.c_str());
    }
    std::error_code ignored;
    fs::remove_all(*data_folder, ignored);
    std::printf("\n");
    std::fflush(stdout);
  }

  std::vector<nlohmann::json> rows;
  std::ifstream in(results);
  for (std::string line; std::getline(in, line);) {
    if (auto row = nlohmann::json::parse(line, nullptr, false); !row.is_discarded()) {
      rows.push_back(std::move(row));
    }
  }
  fs::remove(results);
  std::optional<double> empty_painted;
  for (const auto& row : rows) {
    if (row["entries"].get<int>() == 0) {
      empty_painted = row["painted"].get<double>();
    }
  }
  std::printf("start -> status card painted (ms), beside JSON.parse of the same snapshot in the same web view:\n");
  std::printf("%9s %9s | %9s %9s %9s %9s %9s | %9s %11s %9s | %9s %9s\n", "entries", "reply MB", "answered",
              "reply way", "parse", "render", "paint", "painted", "above empty", "JSON.parse", "DOM hist", "web PSS");
  for (const auto& row : rows) {
    const double painted = row["painted"].get<double>();
    const std::string above = empty_painted ? std::to_string(static_cast<int>(painted - *empty_painted)) : "-";
    std::printf("%9d %9.2f | %9.0f %9.0f %9.0f %9.0f %9.0f | %9.0f %11s %9.0f | %9d %6.0f MB\n",
                row["entries"].get<int>(), row["reply_mb"].get<double>(), row["answered"].get<double>(),
                row["parse_start"].get<double>() - row["answered"].get<double>(), row["parse"].get<double>(),
                row["render"].get<double>(), row["paint"].get<double>(), painted, above.c_str(),
                row["parse_floor"].get<double>(), row["history_nodes"].get<int>(), row.value("web_pss", 0.0));
  }
  std::printf("(answered: the program's reply ready; reply way: from there to the page's JSON.parse; render: "
              "parse end to the status card in the DOM; paint: to the first frame drawn after it)\n");
  return 0;
}
