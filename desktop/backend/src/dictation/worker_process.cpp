/*
 * Builds the argument vectors for the speech worker's one-shot runs and runs one of them, turning
 * exit status, standard output and standard error into one result. Each command line starts with
 * the program's interpreter and script, then the subcommand and its options. run_worker_once takes
 * any of these lines.
 */
#include "dictation/worker_process.hpp"

#include <charconv>
#include <string_view>

#include "core/unicode_text.hpp"
#include "platform/child_process.hpp"

namespace vantelo::dictation {
namespace {

// The interpreter comes first so the script is its first argument; rest follows in the order
// given.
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
  // Hotwords are passed only when the hints hold something other than blank text, so blank hints
  // add no option at all.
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
  // The sample rate is always 16000; the device option is added only when an index is given.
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
  // With fixed format and no precision, to_chars writes the shortest digits that read back as the
  // same value, so 0.5 gives "0.5"; the string ends at the returned pointer, so no terminator is
  // needed.
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

Result<std::string> run_worker_once(const std::vector<std::string>& command_line, WorkerRun run) {
  auto finished = TRY(platform::run_captured(
      command_line, {.standard_output = worker_reply_limit, .standard_error = worker_error_tail}));
  // Exit status is checked before the output limit, so a failing worker reports its standard error
  // even when its reply was also overlong.
  if (finished.exit_code != 0) {
    std::string_view kept = finished.standard_error;
    if (finished.standard_error_cut) {
      // The cut may fall inside a character (of at most four bytes): start at the next one.
      for (int i = 0; i < 3 && !kept.empty() && (static_cast<unsigned char>(kept.front()) & 0xC0) == 0x80; ++i) {
        kept.remove_prefix(1);
      }
    }
    const std::string decoded = core::decode_utf8_lossy(kept);
    std::string message(core::trim_unicode_white_space(decoded));
    // A cut tail is prefixed by a line naming the 65536-byte limit; a cut tail that trims to
    // nothing gives that line alone.
    if (finished.standard_error_cut) {
      std::string shortened = "[standard error shortened to its last " + std::to_string(worker_error_tail) + " bytes]";
      message = message.empty() ? std::move(shortened) : std::move(shortened) + "\n" + message;
    } else if (message.empty() && run == WorkerRun::transcribe) {
      message = transcription_failed_silently;
    }
    return std::unexpected(std::move(message));
  }
  if (finished.standard_output_cut) {
    return std::unexpected("speech worker wrote a reply longer than " + std::to_string(worker_reply_limit) + " bytes");
  }
  return std::move(finished.standard_output);
}

} // namespace vantelo::dictation
