#pragma once

#include <optional>

#include "core/poison_lock.hpp"
#include "core/snapshot_store.hpp"
#include "dictation/active_recording.hpp"
#include "dictation/recorder_daemon.hpp"

namespace vantelo::dictation {

// The dictation engine's part of the application state: the running recorder
// daemon and the capture in progress, each behind its own lock, and the
// snapshot store that the captures change. The application holds the store
// beside this part and registers the part with the shell, where the hot keys
// and the capture threads find it.
// Lock order: active_recording before snapshot and before recorder_daemon;
// snapshot and recorder_daemon are never held together.
struct DictationState {
  core::SnapshotStore& store;
  core::PoisonLock<std::optional<RecorderDaemon>> recorder_daemon;
  core::PoisonLock<std::optional<ActiveRecording>> active_recording;

  explicit DictationState(core::SnapshotStore& snapshot_store) : store(snapshot_store) {}
};

} // namespace vantelo::dictation
