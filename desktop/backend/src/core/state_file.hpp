#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "core/snapshot_store.hpp"
#include "core/records.hpp"

namespace vantelo::platform {
class AppHandle;
}

namespace vantelo::core {

// What the state file gives at load: its path and the snapshot it holds (or
// the defaults where there is none), normalised.
struct StateFileContent {
  std::filesystem::path path;
  AppSnapshot snapshot;
};

// Reads <app data dir>/quillet/state.json. A file that exists but cannot be
// read or parsed fails the read and is left untouched.
[[nodiscard]] std::expected<StateFileContent, std::string> read_state_file(const platform::AppHandle& app);

// Writes the current snapshot to the state file, replacing it atomically.
// Takes the snapshot lock itself.
[[nodiscard]] std::expected<void, std::string> persist_state(SnapshotStore& state);

// Loads (or creates) the state file and saves it back normalised, into a new
// State: a snapshot store, or the application's state, which holds one
// beside what the layers above keep.
template <class State = SnapshotStore>
[[nodiscard]] std::expected<std::shared_ptr<State>, std::string> load_app_state(const platform::AppHandle& app) {
  auto content = read_state_file(app);
  if (!content) {
    return std::unexpected(std::move(content.error()));
  }
  auto state = std::make_shared<State>(std::move(content->path), std::move(content->snapshot));
  if (auto saved = persist_state(*state); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return state;
}

// The one pattern of every change: change_snapshot, then the save; gives
// the copy, or the save's error (the change then stays in memory).
template <class Change>
[[nodiscard]] std::expected<AppSnapshot, std::string> update_snapshot(SnapshotStore& state, Change&& change) {
  auto copy = change_snapshot(state, std::forward<Change>(change));
  if (!copy) {
    return copy;
  }
  if (auto saved = persist_state(state); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return copy;
}

} // namespace vantelo::core
