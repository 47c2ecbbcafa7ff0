/*
 * Runs the Python worker for single jobs: transcription, the health check, listing input devices
 * and recording a debug clip. Each job resolves the interpreter and script paths, runs the worker
 * once with a command line built for the job, and parses the output with that job's JSON reader.
 * The debug clip chains two such runs, a recording and then a transcription, and reads the
 * settings from the snapshot store.
 */
#include "dictation/worker_commands.hpp"

#include "core/snapshot_store.hpp"
#include "dictation/capture_files.hpp"
#include "dictation/project_paths.hpp"
#include "dictation/transcript_cleanup.hpp"
#include "platform/file_system.hpp"
#include "platform/os_error.hpp"

namespace vantelo::dictation {
namespace {

// A failed status query counts as absent, as does a link whose target is missing, since the status
// follows links.
bool has_metadata(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status);
}

} // namespace

Result<WorkerProgram> resolve_worker_program() {
  auto python = TRY(resolve_python_path());
  auto script = TRY(resolve_worker_script_path());
  return WorkerProgram{std::move(python), std::move(script)};
}

// The interpreter is checked first, so when both files are missing only the interpreter is
// reported.
Result<void> check_worker_files(const WorkerProgram& program) {
  if (!has_metadata(program.python)) {
    return std::unexpected("Python worker runtime not found: " + platform::path_to_utf8_lossy(program.python));
  }
  if (!has_metadata(program.script)) {
    return std::unexpected("Worker script not found: " + platform::path_to_utf8_lossy(program.script));
  }
  return {};
}

Result<TranscriptionResponse> run_transcription_worker(const std::filesystem::path& audio,
                                                       const core::Settings& settings) {
  // Unlike the health check, this does not call check_worker_files first, so a missing file
  // surfaces as the run's own failure.
  const auto program = TRY(resolve_worker_program());
  const auto output = TRY(run_worker_once(transcribe_command_line(program, audio, settings), WorkerRun::transcribe));
  return read_transcription_response_json(output);
}

Result<EngineHealth> run_engine_healthcheck() {
  const auto program = TRY(resolve_worker_program());
  TRY(check_worker_files(program));
  const auto output = TRY(run_worker_once(healthcheck_command_line(program), WorkerRun::other));
  return read_engine_health_json(output);
}

Result<std::vector<AudioInputDevice>> list_audio_input_devices() {
  const auto program = TRY(resolve_worker_program());
  const auto output = TRY(run_worker_once(list_devices_command_line(program), WorkerRun::other));
  auto reply = TRY(read_audio_input_device_response_json(output));
  return std::move(reply.devices);
}

Result<DebugClipResult> record_and_transcribe_debug_clip(core::SnapshotStore& state, double duration_seconds,
                                                         std::optional<std::uint32_t> device_index) {
  const auto program = TRY(resolve_worker_program());
  const auto root = TRY(resolve_project_root());
  const std::filesystem::path clip = debug_clip_path_in(root);

  const core::Settings settings = TRY(core::get_settings(state));
  // A device given by the caller takes precedence; the one in the settings is used only when none
  // is given, and it too may be empty.
  if (!device_index) {
    device_index = settings.microphone_device_index;
  }

  std::error_code error;
  // A folder that already exists is not an error here; only a real creation failure returns the OS
  // error text.
  std::filesystem::create_directories(clip.parent_path(), error);
  if (error) {
    return std::unexpected(platform::os_error_text(error));
  }

  const auto recorded =
      TRY(run_worker_once(record_command_line(program, clip, duration_seconds, device_index), WorkerRun::other));
  // The recording reply is parsed only to check it; its value is discarded.
  TRY(read_recording_response_json(recorded));

  auto transcription = TRY(run_transcription_worker(clip, settings));
  // The transcript is cleaned with the cleanup mode from the settings, and the clip path is
  // returned in lossy UTF-8.
  return DebugClipResult{platform::path_to_utf8_lossy(clip), clean_transcript(transcription.text, settings.cleanup_mode),
                         std::move(transcription.model), std::move(transcription.language),
                         transcription.duration};
}

} // namespace vantelo::dictation
