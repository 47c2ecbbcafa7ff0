#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "core/poison_lock.hpp"
#include "core/records.hpp"
#include "platform/result.hpp"

namespace vantelo::core {

// The snapshot and its state file: the core's part of the application state.
// persist_state takes snapshot itself, so release it before saving.
struct SnapshotStore {
  std::filesystem::path state_file_path;
  PoisonLock<AppSnapshot> snapshot;
  // persist_state's text of the file, kept from one save to the next; touched
  // only under the snapshot lock.
  std::string state_file_text;

  SnapshotStore(std::filesystem::path path, AppSnapshot initial)
      : state_file_path(std::move(path)), snapshot(std::move(initial)) {}
};

// A copy of the current snapshot.
[[nodiscard]] Result<AppSnapshot> get_app_snapshot(SnapshotStore& state);
// A copy of the current settings alone: what a capture reads, at a cost that
// does not grow with the history.
[[nodiscard]] Result<Settings> get_settings(SnapshotStore& state);

// Puts the fixed hot-key labels back, and the defaults in place of zero or
// blank values; phrase_hints is trimmed.
void normalize_settings(Settings& settings);
// Product name, settings, and "entry-{n}" for blank history ids.
void normalize_state(AppSnapshot& snapshot);

// The first half of every change: take the snapshot lock, change, normalise,
// copy, release; gives the copy, or the lock's error.
template <class Change>
[[nodiscard]] Result<AppSnapshot> change_snapshot(SnapshotStore& state, Change&& change) {
  auto guard = TRY(state.snapshot.lock());
  change(*guard);
  normalize_state(*guard);
  return clone_snapshot(*guard);
}

} // namespace vantelo::core
