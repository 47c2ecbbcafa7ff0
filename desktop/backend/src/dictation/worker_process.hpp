#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "platform/result.hpp"

namespace vantelo::dictation {

// The interpreter and the worker script that start every run.
struct WorkerProgram {
  std::filesystem::path python;
  std::filesystem::path script;
};

// Command lines of the one-shot runs, interpreter first; every element is one
// argument, handed over whole.
[[nodiscard]] std::vector<std::string> transcribe_command_line(const WorkerProgram& program,
                                                               const std::filesystem::path& audio,
                                                               const core::Settings& settings);
[[nodiscard]] std::vector<std::string> healthcheck_command_line(const WorkerProgram& program);
[[nodiscard]] std::vector<std::string> list_devices_command_line(const WorkerProgram& program);
[[nodiscard]] std::vector<std::string> record_command_line(const WorkerProgram& program,
                                                           const std::filesystem::path& output,
                                                           double duration_seconds,
                                                           std::optional<std::uint32_t> device_index);

// The shortest decimal text that reads back as the same value, never with an
// exponent: 4 → "4", 2.5 → "2.5", 1e21 → "1" and 21 zeros.
[[nodiscard]] std::string duration_text(double seconds);

inline constexpr const char* transcription_failed_silently = "transcription worker failed without stderr output";

// Far above any reply and any traceback; a worker that writes more is still
// read to its end, but only this much of it is kept.
inline constexpr std::size_t worker_reply_limit = std::size_t{1} << 20;
inline constexpr std::size_t worker_error_tail = std::size_t{64} << 10;

// Which run it is decides the error text of a failure with blank standard error.
enum class WorkerRun { transcribe, other };

// Runs the worker to its end and gives its standard output when it exited
// with 0; a reply longer than `worker_reply_limit` fails. Otherwise the error
// is its standard error, decoded with U+FFFD for invalid bytes and trimmed of
// Unicode white space; of a longer one, its last `worker_error_tail` bytes
// after a line that says so. Or the system's reason it could not run.
[[nodiscard]] Result<std::string> run_worker_once(const std::vector<std::string>& command_line,
                                                  WorkerRun run);

} // namespace vantelo::dictation
