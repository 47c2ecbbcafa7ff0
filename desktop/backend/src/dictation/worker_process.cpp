#include "dictation/worker_process.hpp"

#include <charconv>

#include "core/unicode_text.hpp"
#include "platform/child_process.hpp"

namespace vantelo::dictation {
namespace {

std::vector<std::string> starting_with(const WorkerProgram& program, std::initializer_list<std::string> rest) {
  std::vector<std::string> line{platform::path_argument(program.python), platform::path_argument(program.script)};
  line.insert(line.end(), rest);
  return line;
}

} // namespace

std::vector<std::string> transcribe_command_line(const WorkerProgram& program, const std::filesystem::path& audio,
                                                 const core::Settings& settings) {
  auto line = starting_with(program, {"transcribe", "--audio", platform::path_argument(audio), "--model", settings.active_model,
                                      "--device", settings.active_device_backend, "--compute-type",
                                      settings.compute_type, "--language", settings.language, "--beam-size",
                                      std::to_string(settings.beam_size)});
  if (!core::is_blank(settings.phrase_hints)) {
    line.push_back("--hotwords");
    line.push_back(settings.phrase_hints);
  }
  return line;
}

std::vector<std::string> healthcheck_command_line(const WorkerProgram& program) {
  return starting_with(program, {"healthcheck"});
}

std::vector<std::string> list_devices_command_line(const WorkerProgram& program) {
  return starting_with(program, {"list-devices"});
}

std::vector<std::string> record_command_line(const WorkerProgram& program, const std::filesystem::path& output,
                                             double duration_seconds, std::optional<std::uint32_t> device_index) {
  auto line = starting_with(
      program, {"record", "--output", platform::path_argument(output), "--duration", duration_text(duration_seconds), "--samplerate", "16000"});
  if (device_index) {
    line.push_back("--device");
    line.push_back(std::to_string(*device_index));
  }
  return line;
}

std::string duration_text(double seconds) {
  // Fixed notation of a double needs at most 309 integer digits and 1074
  // fraction digits.
  char buffer[1100];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

std::expected<std::string, std::string> run_worker_once(const std::vector<std::string>& command_line, WorkerRun run) {
  auto finished = platform::run_captured(command_line);
  if (!finished) {
    return std::unexpected(finished.error());
  }
  if (finished->exit_code != 0) {
    const std::string decoded = core::decode_utf8_lossy(finished->standard_error);
    std::string message(core::trim_unicode_white_space(decoded));
    if (message.empty() && run == WorkerRun::transcribe) {
      message = transcription_failed_silently;
    }
    return std::unexpected(std::move(message));
  }
  return std::move(finished->standard_output);
}

} // namespace vantelo::dictation
