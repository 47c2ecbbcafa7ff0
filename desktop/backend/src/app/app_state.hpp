#pragma once

#include <filesystem>
#include <memory>
#include <utility>

#include "app/first_snapshot_reply.hpp"
#include "core/records.hpp"
#include "core/snapshot_store.hpp"
#include "dictation/dictation_state.hpp"
#include "platform/app_handle.hpp"

namespace vantelo::app {

// The one application state, registered with the shell as shared_ptr<AppState>:
// the core's snapshot store and the dictation engine's two slots.
// Lock order: active_recording before snapshot and before recorder_daemon;
// snapshot and recorder_daemon are never held together. persist_state takes
// snapshot itself, so release it before saving.
struct AppState : core::SnapshotStore, dictation::DictationState {
  AppState(std::filesystem::path path, core::AppSnapshot initial)
      : core::SnapshotStore(std::move(path), std::move(initial)),
        dictation::DictationState(static_cast<core::SnapshotStore&>(*this)) {}

  // What the set-up prepares for the page's first get_app_snapshot.
  FirstSnapshotReply first_snapshot_reply;
};

// Registers the state with the shell's state registry, for the page's
// commands, and its dictation part, for the hot keys and the capture threads.
// A state already registered stays, and its part is the one registered.
void manage_app_state(const platform::AppHandle& app, std::shared_ptr<AppState> state);

} // namespace vantelo::app
