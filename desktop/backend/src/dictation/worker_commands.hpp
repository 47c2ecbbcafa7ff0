#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "dictation/worker_process.hpp"
#include "dictation/worker_replies.hpp"
#include "platform/result.hpp"

namespace vantelo::core {
struct SnapshotStore;
}

namespace vantelo::dictation {

// The project's interpreter and worker script, or the path error.
[[nodiscard]] Result<WorkerProgram> resolve_worker_program();

// Fails with "Python worker runtime not found: {}" or "Worker script not
// found: {}" when the file system knows nothing of either path.
[[nodiscard]] Result<void> check_worker_files(const WorkerProgram& program);

// Transcribes a WAV file with the given settings.
[[nodiscard]] Result<TranscriptionResponse> run_transcription_worker(
    const std::filesystem::path& audio, const core::Settings& settings);

// The bodies of the page's worker commands.
[[nodiscard]] Result<EngineHealth> run_engine_healthcheck();
[[nodiscard]] Result<std::vector<AudioInputDevice>> list_audio_input_devices();
// Records the debug clip (from `device_index`, else the settings' microphone)
// and transcribes it; changes nothing in the state.
[[nodiscard]] Result<DebugClipResult> record_and_transcribe_debug_clip(core::SnapshotStore& state,
                                                                       double duration_seconds,
                                                                       std::optional<std::uint32_t> device_index);

} // namespace vantelo::dictation
