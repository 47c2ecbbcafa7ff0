// Start-up benchmark: the time from process start until the page's first
// command reaches the backend, and the resident memory of the program and of
// its web-view processes once the page is shown. Needs a display (DISPLAY);
// runs the real program's assembly with a fresh, temporary data folder.
//
//   startup_bench [settle-ms]   (default 1500: how long the page may render
//                                after its first snapshot before memory is read)

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/commands.hpp"
#include "core/run.hpp"
#include "platform/clock.hpp"
#include "platform/linux/alsa_tones.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/xtest_keys.hpp"
#include "shell/app_context.hpp"
#include "shell/embedded_assets.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// How long this process had been running when main began, from its start time
// in /proc (clock ticks since boot).
double ms_since_process_start() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) {
      start_ticks = std::stoull(field);
    }
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  return now_ms - static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct ProcessMemory {
  std::string name;
  double resident_mb = 0;
};

ProcessMemory memory_of(const std::string& pid) {
  ProcessMemory memory;
  // The program's file name, whole (the status line's name is cut at 15 characters).
  std::ifstream cmdline("/proc/" + pid + "/cmdline");
  std::getline(cmdline, memory.name, '\0');
  memory.name = memory.name.substr(memory.name.rfind('/') + 1);
  std::ifstream status("/proc/" + pid + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      status >> kb;
      memory.resident_mb = kb / 1024.0;
    }
    status.ignore(4096, '\n');
  }
  return memory;
}

// This process and every process it started, directly or not.
std::vector<ProcessMemory> program_memory() {
  std::vector<std::string> family{std::to_string(getpid())};
  for (std::size_t checked = 0; checked < family.size(); ++checked) {
    DIR* proc = opendir("/proc");
    while (const dirent* entry = readdir(proc)) {
      const std::string pid = entry->d_name;
      if (pid.find_first_not_of("0123456789") != std::string::npos) {
        continue;
      }
      std::ifstream stat("/proc/" + pid + "/stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) {
        continue;
      }
      std::istringstream rest(line.substr(close + 2));
      std::string state;
      std::string parent;
      rest >> state >> parent;
      if (parent == family[checked]) {
        family.push_back(pid);
      }
    }
    closedir(proc);
  }
  std::vector<ProcessMemory> memories;
  for (const auto& pid : family) {
    memories.push_back(memory_of(pid));
  }
  return memories;
}

} // namespace

int main(int argc, char** argv) {
  const double at_main_ms = ms_since_process_start();
  const Clock::time_point main_started = Clock::now();
  const int settle_ms = argc > 1 ? std::atoi(argv[1]) : 1500;

  // A first start, every time, that leaves the user's own state alone.
  char data_template[] = "/tmp/vantelo-startup-bench-XXXXXX";
  if (mkdtemp(data_template) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  setenv("XDG_DATA_HOME", data_template, 1);

  auto clipboard = vantelo::platform::create_x11_clipboard();
  auto keys = vantelo::platform::create_xtest_keys();
  if (!clipboard || !keys) {
    std::cerr << "startup_bench needs a display: " << (clipboard ? keys.error() : clipboard.error()) << '\n';
    return 1;
  }
  const auto tones = vantelo::platform::create_alsa_tone_player();
  auto builder = vantelo::core::make_app_builder(
      vantelo::platform::DesktopServices{**clipboard, **keys, *tones, vantelo::platform::system_clock()});

  std::atomic<bool> first_seen{false};
  std::atomic<bool> measuring{false};
  builder.set_command_handler([&](const vantelo::platform::AppHandle& app, vantelo::platform::CommandRequest& request) {
    if (!first_seen.exchange(true)) {
      const double elapsed = at_main_ms + std::chrono::duration<double, std::milli>(Clock::now() - main_started).count();
      std::printf("first command: %s after %.0f ms from process start (%.0f ms before main)\n", request.name().c_str(),
                  elapsed, at_main_ms);
    }
    const bool handled = vantelo::core::dispatch_command(app, request);
    // The main screen shows once the first snapshot is in; give it time to render.
    if (request.name() == "get_app_snapshot" && !measuring.exchange(true)) {
      std::thread([settle_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
        double total = 0;
        for (const auto& process : program_memory()) {
          std::printf("resident memory: %-22s %7.1f MB\n", process.name.c_str(), process.resident_mb);
          total += process.resident_mb;
        }
        std::printf("resident memory: %-22s %7.1f MB\n", "total", total);
        std::fflush(stdout);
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
