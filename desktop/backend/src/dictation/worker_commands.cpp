#include "dictation/worker_commands.hpp"

#include "core/snapshot_store.hpp"
#include "dictation/capture_files.hpp"
#include "dictation/project_paths.hpp"
#include "dictation/transcript_cleanup.hpp"
#include "platform/file_system.hpp"
#include "platform/os_error.hpp"

namespace vantelo::dictation {
namespace {

bool has_metadata(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status);
}

} // namespace

std::expected<WorkerProgram, std::string> resolve_worker_program() {
  auto python = resolve_python_path();
  if (!python) {
    return std::unexpected(python.error());
  }
  auto script = resolve_worker_script_path();
  if (!script) {
    return std::unexpected(script.error());
  }
  return WorkerProgram{std::move(*python), std::move(*script)};
}

std::expected<void, std::string> check_worker_files(const WorkerProgram& program) {
  if (!has_metadata(program.python)) {
    return std::unexpected("Python worker runtime not found: " + platform::path_to_utf8_lossy(program.python));
  }
  if (!has_metadata(program.script)) {
    return std::unexpected("Worker script not found: " + platform::path_to_utf8_lossy(program.script));
  }
  return {};
}

std::expected<TranscriptionResponse, std::string> run_transcription_worker(const std::filesystem::path& audio,
                                                                           const core::Settings& settings) {
  const auto program = resolve_worker_program();
  if (!program) {
    return std::unexpected(program.error());
  }
  const auto output = run_worker_once(transcribe_command_line(*program, audio, settings), WorkerRun::transcribe);
  if (!output) {
    return std::unexpected(output.error());
  }
  return read_transcription_response_json(*output);
}

std::expected<EngineHealth, std::string> run_engine_healthcheck() {
  const auto program = resolve_worker_program();
  if (!program) {
    return std::unexpected(program.error());
  }
  if (auto present = check_worker_files(*program); !present) {
    return std::unexpected(present.error());
  }
  const auto output = run_worker_once(healthcheck_command_line(*program), WorkerRun::other);
  if (!output) {
    return std::unexpected(output.error());
  }
  return read_engine_health_json(*output);
}

std::expected<std::vector<AudioInputDevice>, std::string> list_audio_input_devices() {
  const auto program = resolve_worker_program();
  if (!program) {
    return std::unexpected(program.error());
  }
  const auto output = run_worker_once(list_devices_command_line(*program), WorkerRun::other);
  if (!output) {
    return std::unexpected(output.error());
  }
  auto reply = read_audio_input_device_response_json(*output);
  if (!reply) {
    return std::unexpected(std::move(reply.error()));
  }
  return std::move(reply->devices);
}

std::expected<DebugClipResult, std::string> record_and_transcribe_debug_clip(
    core::SnapshotStore& state, double duration_seconds, std::optional<std::uint32_t> device_index) {
  const auto program = resolve_worker_program();
  if (!program) {
    return std::unexpected(program.error());
  }
  const auto root = resolve_project_root();
  if (!root) {
    return std::unexpected(root.error());
  }
  const std::filesystem::path clip = debug_clip_path_in(*root);

  const auto current = core::get_settings(state);
  if (!current) {
    return std::unexpected(current.error());
  }
  const core::Settings& settings = *current;
  if (!device_index) {
    device_index = settings.microphone_device_index;
  }

  std::error_code error;
  std::filesystem::create_directories(clip.parent_path(), error);
  if (error) {
    return std::unexpected(platform::os_error_text(error));
  }

  const auto recorded =
      run_worker_once(record_command_line(*program, clip, duration_seconds, device_index), WorkerRun::other);
  if (!recorded) {
    return std::unexpected(recorded.error());
  }
  if (auto reply = read_recording_response_json(*recorded); !reply) {
    return std::unexpected(std::move(reply.error()));
  }

  auto transcription = run_transcription_worker(clip, settings);
  if (!transcription) {
    return std::unexpected(std::move(transcription.error()));
  }
  return DebugClipResult{platform::path_to_utf8_lossy(clip), clean_transcript(transcription->text, settings.cleanup_mode),
                         std::move(transcription->model), std::move(transcription->language),
                         transcription->duration};
}

} // namespace vantelo::dictation
