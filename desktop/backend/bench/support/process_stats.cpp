/*
 * Reads Linux /proc to measure processes for benchmarks. It covers the descendants of a root, a
 * readable name for each, proportional set size, CPU time, this process's age, and the X server
 * behind DISPLAY. Every figure is read fresh at call time. A process that is gone, or whose files
 * cannot be read, gives empty fields, so it is skipped or yields nothing. output_of runs a command
 * through run_captured and passes its standard error on to ours.
 */
#include "support/process_stats.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <utility>

#include "platform/child_process.hpp"

namespace vantelo::bench {
namespace {

// The fields of /proc/.../stat after the parenthesised name, which may hold spaces.
std::vector<std::string> stat_fields(const std::string& proc_entry) {
  std::ifstream in("/proc/" + proc_entry + "/stat");
  std::string line;
  std::getline(in, line);
  // The last ')' is used because the name itself may contain ')'; close + 2 skips ") ", so field 0
  // is the state and field 1 is the parent PID.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 > line.size()) {
    return {};
  }
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) {
    fields.push_back(std::move(field));
  }
  return fields;
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    return pids;
  }
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    // Only all-digit names are processes; entries such as "self" are skipped.
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
      pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  closedir(proc);
  return pids;
}

std::vector<std::string> command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) {
    args.push_back(std::move(arg));
  }
  return args;
}

} // namespace

std::vector<pid_t> process_tree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
  for (const pid_t pid : all_pids()) {
    const auto fields = stat_fields(std::to_string(pid));
    if (fields.size() > 1) {
      parents.emplace_back(pid, static_cast<pid_t>(std::stol(fields[1])));
    }
  }
  std::vector<pid_t> tree{root};
  // The list grows while it is scanned, so each added PID is searched for children in turn. For
  // example, root 100 with child 200 and grandchild 300 gives [100, 200, 300]. The root is kept
  // even when no such process exists.
  for (std::size_t checked = 0; checked < tree.size(); ++checked) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[checked]) {
        tree.push_back(pid);
      }
    }
  }
  return tree;
}

std::string process_name(pid_t pid) {
  const auto args = command_line(pid);
  // An empty cmdline, as kernel threads have, falls back to the short name in comm.
  if (args.empty()) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
  }
  // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole first argument is kept.
  std::string name = args.front().substr(args.front().rfind('/') + 1);
  // An interpreter is named with its script: "python faster_whisper_worker.py".
  if (name.starts_with("python") && args.size() > 1) {
    const auto slash = args[1].rfind('/');
    name.push_back(' ');
    name.append(args[1], slash == std::string::npos ? 0 : slash + 1);
  }
  return name;
}

std::optional<double> pss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  // Each key is followed by reading its value or skipping the rest of its line. The Pss value is
  // in kB, so 2048 kB gives 2.0.
  while (in >> key) {
    if (key == "Pss:") {
      double kb = 0;
      in >> kb;
      return kb / 1024.0;
    }
    in.ignore(4096, '\n');
  }
  return std::nullopt;
}

std::optional<double> cpu_seconds(const std::string& proc_entry) {
  const auto fields = stat_fields(proc_entry);
  // utime and stime are the 14th and 15th fields of the whole line.
  if (fields.size() < 13) {
    return std::nullopt;
  }
  const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
  // For example, 250 ticks at 100 ticks per second gives 2.5 s.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ms_since_process_start() {
  const auto fields = stat_fields("self");
  // Field 22 of the line, the start time in ticks since boot, is why the boot-time clock is read.
  // A short line counts as starting at boot.
  const double start_ticks = fields.size() > 19 ? std::stod(fields[19]) : 0.0;
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double now_ms = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  return now_ms - start_ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::optional<std::string> output_of(const std::vector<std::string>& argv) {
  auto run = platform::run_captured(argv);
  if (!run) {
    return std::nullopt;
  }
  // Standard error is passed on even when the command fails.
  std::fputs(run->standard_error.c_str(), stderr);
  if (run->exit_code != 0) {
    return std::nullopt;
  }
  return std::move(run->standard_output);
}

std::optional<pid_t> display_server() {
  const char* display = std::getenv("DISPLAY");
  // Only local displays of the ":N" form are looked for, so "host:0" gives nothing.
  if (display == nullptr || display[0] != ':') {
    return std::nullopt;
  }
  std::string number(display);
  // A screen suffix is cut, so ":1.0" becomes ":1", which is the argument matched against each
  // server's command line.
  number = number.substr(0, number.find('.'));
  for (const pid_t pid : all_pids()) {
    const auto args = command_line(pid);
    if (args.empty()) {
      continue;
    }
    const std::string name = args.front().substr(args.front().rfind('/') + 1);
    if (name != "Xvfb" && name != "Xorg" && name != "X" && name != "Xwayland") {
      continue;
    }
    for (const auto& arg : args) {
      if (arg == number) {
        return pid;
      }
    }
  }
  return std::nullopt;
}

} // namespace vantelo::bench
