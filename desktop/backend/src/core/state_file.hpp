#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "core/snapshot_store.hpp"
#include "core/records.hpp"
#include "platform/result.hpp"

namespace vantelo::platform {
class AppHandle;
}

namespace vantelo::core {

// What the state file gives at load: its path and the snapshot it holds (or
// the defaults where there is none), normalised.
struct StateFileContent {
  std::filesystem::path path;
  AppSnapshot snapshot;
  // The file's bytes as read (empty when there was none), with room beyond
  // them: the first save writes into this memory, which the read has already
  // brought in, where fresh pages for a long history cost several times the
  // save itself.
  std::string text;
};

// Reads <app data dir>/quillet/state.json. A file that exists but cannot be
// read or parsed fails the read and is left untouched.
[[nodiscard]] Result<StateFileContent> read_state_file(const platform::AppHandle& app);
// The same, for the application-data folder given.
[[nodiscard]] Result<StateFileContent> read_state_file_in(const std::filesystem::path& data_dir);

// Writes the current snapshot to the state file, replacing it atomically.
// Takes the snapshot lock itself.
[[nodiscard]] Result<void> persist_state(SnapshotStore& state);

// Loads (or creates) the state file and saves it back normalised, into a new
// State: a snapshot store, or the application's state, which holds one
// beside what the layers above keep.
template <class State = SnapshotStore>
[[nodiscard]] std::shared_ptr<State> make_loaded_state(StateFileContent content);

template <class State = SnapshotStore>
[[nodiscard]] Result<std::shared_ptr<State>> load_app_state(const platform::AppHandle& app) {
  auto state = make_loaded_state<State>(TRY(read_state_file(app)));
  TRY(persist_state(*state));
  return state;
}

// The new State over what the file gave, not saved yet.
template <class State>
std::shared_ptr<State> make_loaded_state(StateFileContent content) {
  auto state = std::make_shared<State>(std::move(content.path), std::move(content.snapshot));
  state->state_file_text = std::move(content.text);
  return state;
}

// The one pattern of every change: change_snapshot, then the save; gives
// the copy, or the save's error (the change then stays in memory).
template <class Change>
[[nodiscard]] Result<AppSnapshot> update_snapshot(SnapshotStore& state, Change&& change) {
  auto copy = change_snapshot(state, std::forward<Change>(change));
  if (!copy) {
    return copy;
  }
  TRY(persist_state(state));
  return copy;
}

} // namespace vantelo::core
