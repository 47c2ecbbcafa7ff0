#pragma once

// What the benchmarks read about running processes, from /proc.

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vantelo::bench {

// The process and every process it started, directly or not, parents first.
[[nodiscard]] std::vector<pid_t> process_tree(pid_t root);

// The program's file name, whole (the status line's name is cut at 15 characters).
[[nodiscard]] std::string process_name(pid_t pid);

// Proportional set size: each shared page counted once across the processes
// that map it, so the figures of several processes add up.
[[nodiscard]] std::optional<double> pss_mb(pid_t pid);

// User plus system CPU time so far, in seconds; for a thread, "PID/task/TID".
[[nodiscard]] std::optional<double> cpu_seconds(const std::string& proc_entry);

// How long this process had been running when the call was made.
[[nodiscard]] double ms_since_process_start();

// Runs argv and returns its standard output, or nothing when it cannot start
// or exits with another code than 0; its standard error is passed on to ours.
[[nodiscard]] std::optional<std::string> output_of(const std::vector<std::string>& argv);

// The X server that serves DISPLAY, when it runs on this machine.
[[nodiscard]] std::optional<pid_t> display_server();

} // namespace vantelo::bench
