#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "core/app_state.hpp"
#include "core/records.hpp"
#include "platform/result.hpp"

namespace vantelo::platform {
class AppHandle;
}

namespace vantelo::core {

// Loads (or creates) <app data dir>/quillet/state.json and saves it back
// normalised. A file that exists but cannot be read or parsed fails the load
// and is left untouched.
[[nodiscard]] Result<std::shared_ptr<AppState>> load_app_state(const platform::AppHandle& app);

// Writes the current snapshot to the state file, replacing it atomically.
// Takes the snapshot lock itself.
[[nodiscard]] Result<void> persist_state(AppState& state);

// The one pattern of every change: change_snapshot, then the save; gives
// the copy, or the save's error (the change then stays in memory).
template <class Change>
[[nodiscard]] Result<AppSnapshot> update_snapshot(AppState& state, Change&& change) {
  auto copy = change_snapshot(state, std::forward<Change>(change));
  if (!copy) {
    return copy;
  }
  TRY(persist_state(state));
  return copy;
}

} // namespace vantelo::core
