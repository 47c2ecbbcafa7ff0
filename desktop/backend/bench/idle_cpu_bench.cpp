// Idle CPU of the open window: every process of the program (the program, its
// web and network processes, the recorder daemon) over a stretch in which
// nothing happens, beside the reference measured in the same run: the same
// pulsing status dot alone on a blank page in the same web view. Needs a
// display (DISPLAY); each window runs in a child process of its own with a
// fresh, temporary data folder.
//
//   idle_cpu_bench [seconds] [rounds]   (default 20 s and 1 round; each round
//                                        measures the reference, then the program)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "app/run.hpp"
#include "shell/app_context.hpp"
#include "shell/embedded_assets.hpp"
#include "support/bench_window.hpp"
#include "support/figures.hpp"
#include "support/process_stats.hpp"

namespace {

using vantelo::bench::median;

using vantelo::bench::cpu_seconds;
using vantelo::bench::process_name;
using vantelo::bench::process_tree;

// First frames, fonts and the daemon's start; and the page's overlay scroll
// bar, which shows when the page is loaded and fades out over the next few
// seconds, repainting a strip the window's height on every frame until then.
constexpr auto settle_time = std::chrono::seconds(8);
constexpr auto ready_bound = std::chrono::seconds(60);

// --- the child: one window ------------------------------------------------

void say_ready() {
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
}

int run_window(const std::string& which) {
  auto desktop = vantelo::bench::BenchDesktop::open();
  if (!desktop) {
    std::cerr << "idle_cpu_bench " << desktop.error() << '\n';
    return 1;
  }
  auto context =
      vantelo::shell::create_app_context(vantelo::shell::EmbeddedAssetTable(vantelo::shell::compiled_front_end()));
  bool ready = false;
  if (which == "reference") {
    auto page = vantelo::bench::make_reference_page(*context.assets);
    if (!page) {
      std::cerr << "idle_cpu_bench: " << page.error() << '\n';
      return 1;
    }
    context.assets = std::move(*page);
    vantelo::platform::ShellBuilder builder(desktop->services());
    builder.set_command_handler([&](const vantelo::platform::AppHandle&, vantelo::platform::CommandRequest& request) {
      if (request.name() != vantelo::bench::reference_ready_command) {
        return false;
      }
      request.resolve("null");
      if (!std::exchange(ready, true)) {
        say_ready();
      }
      return true;
    });
    auto ran = std::move(builder).run(std::move(context));
    return ran ? 0 : (std::cerr << ran.error() << '\n', 101);
  }
  auto builder = vantelo::app::make_app_builder(desktop->services());
  builder.set_command_handler([&](const vantelo::platform::AppHandle& app, vantelo::platform::CommandRequest& request) {
    const bool handled = vantelo::app::dispatch_command(app, request);
    if (request.name() == "get_app_snapshot" && !std::exchange(ready, true)) {
      say_ready();
    }
    return handled;
  });
  auto ran = std::move(builder).run(std::move(context));
  return ran ? 0 : (std::cerr << ran.error() << '\n', 101);
}

// --- the parent: measuring --------------------------------------------------

struct Window {
  pid_t pid = -1;
  FILE* out = nullptr;
  std::string data_folder;
};

std::optional<Window> start_window(const std::string& which) {
  auto folder = vantelo::bench::use_fresh_data_folder("idle-cpu-bench");
  if (!folder) {
    std::cerr << folder.error() << '\n';
    return std::nullopt;
  }
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  int pipe_fds[2];
  if (error || pipe(pipe_fds) != 0) {
    return std::nullopt;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // A group of its own, so the web processes and the daemon end with it.
    setpgid(0, 0);
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execl(self.c_str(), "idle_cpu_bench", "--window", which.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  close(pipe_fds[1]);
  Window window{pid, fdopen(pipe_fds[0], "r"), *folder};
  char line[64] = {};
  // The page says when it is shown; a child that dies first closes the pipe,
  // one that hangs is ended after a while.
  std::thread([pid] {
    std::this_thread::sleep_for(ready_bound);
    kill(-pid, SIGKILL);
  }).detach();
  if (std::fgets(line, sizeof line, window.out) == nullptr || std::strncmp(line, "ready", 5) != 0) {
    std::cerr << "the " << which << " window did not show its page\n";
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  return window;
}

void stop_window(Window& window) {
  kill(-window.pid, SIGTERM);
  for (int i = 0; i < 40 && waitpid(window.pid, nullptr, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(-window.pid, SIGKILL);
  waitpid(window.pid, nullptr, 0);
  std::fclose(window.out);
  std::error_code ignored;
  std::filesystem::remove_all(window.data_folder, ignored);
}

struct Sample {
  std::map<pid_t, double> processes;   // CPU seconds so far
  std::map<std::string, double> threads;  // of the window's own process, "pid/task/tid"
  std::optional<double> display_server;
};

Sample take_sample(pid_t root, std::optional<pid_t> display_server) {
  Sample sample;
  for (const pid_t pid : process_tree(root)) {
    if (auto seconds = cpu_seconds(std::to_string(pid))) {
      sample.processes[pid] = *seconds;
    }
  }
  const std::string tasks = "/proc/" + std::to_string(root) + "/task";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, ignored)) {
    const std::string entry_name = std::to_string(root) + "/task/" + entry.path().filename().string();
    if (auto seconds = cpu_seconds(entry_name)) {
      sample.threads[entry_name] = *seconds;
    }
  }
  if (display_server) {
    sample.display_server = cpu_seconds(std::to_string(*display_server));
  }
  return sample;
}

std::string thread_name(const std::string& entry) {
  std::ifstream comm("/proc/" + entry + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The start-up notes of the program, when it has any (the recorder daemon's
// warm-up failure among them).
std::string startup_message(const std::string& data_folder) {
  std::ifstream in(data_folder + "/com.ornby.quillet/quillet/state.json");
  const auto state = nlohmann::json::parse(in, nullptr, false);
  if (state.is_discarded() || !state.contains("status_message")) {
    return "";
  }
  return state["status_message"].get<std::string>();
}

// Share of one core, in per cent, of every process of the window over the stretch.
double measure(const std::string& which, const std::string& title, double seconds) {
  auto window = start_window(which);
  if (!window) {
    return -1;
  }
  std::this_thread::sleep_for(settle_time);
  const auto display_server = vantelo::bench::display_server();
  const Sample before = take_sample(window->pid, display_server);
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const Sample after = take_sample(window->pid, display_server);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::printf("  %s\n", title.c_str());
  double total = 0;
  for (const auto& [pid, end] : after.processes) {
    const auto start = before.processes.find(pid);
    const double share = 100.0 * (end - (start != before.processes.end() ? start->second : 0.0)) / elapsed;
    total += share;
    std::printf("    %-34s %6.1f %%\n", process_name(pid).c_str(), share);
  }
  for (const auto& [entry, end] : after.threads) {
    const auto start = before.threads.find(entry);
    const double share = 100.0 * (end - (start != before.threads.end() ? start->second : 0.0)) / elapsed;
    if (share >= 0.5) {
      std::printf("      thread %-25s %6.1f %%\n", thread_name(entry).c_str(), share);
    }
  }
  std::printf("    %-34s %6.1f %%\n", "all of its processes", total);
  if (before.display_server && after.display_server) {
    std::printf("    %-34s %6.1f %%  (not counted)\n", "X server",
                100.0 * (*after.display_server - *before.display_server) / elapsed);
  }
  if (which == "program") {
    const std::string message = startup_message(window->data_folder);
    if (message != "Idle and ready for local dictation.") {
      std::printf("    start-up notes: %s\n", message.c_str());
    }
  }
  std::fflush(stdout);
  stop_window(*window);
  return total;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--window") {
    return run_window(argv[2]);
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  if (std::getenv("DISPLAY") == nullptr) {
    std::cerr << "idle_cpu_bench needs a display (DISPLAY)\n";
    return 1;
  }
  std::printf("idle CPU over %.0f s, as a share of one core (settled %lld s after the page showed)\n", seconds,
              static_cast<long long>(settle_time.count()));
  std::vector<double> reference;
  std::vector<double> program;
  for (int round = 1; round <= rounds; ++round) {
    if (rounds > 1) {
      std::printf("round %d of %d\n", round, rounds);
    }
    reference.push_back(measure("reference", "reference: the status dot alone on a blank page, same web view", seconds));
    program.push_back(measure("program", "program: the main screen, nothing happening", seconds));
    if (reference.back() < 0 || program.back() < 0) {
      return 1;
    }
  }
  const double reference_cpu = median(reference);
  const double program_cpu = median(program);
  std::printf("idle CPU: program %.1f %% against the reference %.1f %% (%.2fx)%s\n", program_cpu, reference_cpu,
              reference_cpu > 0 ? program_cpu / reference_cpu : 0.0, rounds > 1 ? ", medians" : "");
  return 0;
}
