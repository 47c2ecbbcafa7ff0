#pragma once

#include <expected>
#include <functional>
#include <string>
#include <utility>

#include "core/snapshot_store.hpp"
#include "core/records.hpp"
#include "platform/app_handle.hpp"
#include "platform/result.hpp"

namespace vantelo::core {

// Sends "app-snapshot" with the snapshot as compact JSON to every listener; a
// failure is only written to the standard error stream. Takes no lock.
void emit_snapshot(const platform::AppHandle& app, const AppSnapshot& snapshot);

// What a caller of save_and_emit_snapshot may hook in: saved runs as soon as
// the save has ended (the event's text may still be in writing), with its
// result; before_sending runs after a successful save, just before the event
// goes out.
struct SaveHooks {
  std::function<void(const Result<void>&)> saved;
  std::function<void()> before_sending;
};

// The save of a change made with change_snapshot, and its event: the event's
// text is written while the save waits on the disk, and the event is sent once
// the save has succeeded. Gives the copy, or the save's error (then nothing is
// sent and before_sending does not run).
[[nodiscard]] Result<AppSnapshot> save_and_emit_snapshot(const platform::AppHandle& app, SnapshotStore& state,
                                                         AppSnapshot copy, const SaveHooks& hooks = {});

// A capture step: change_snapshot, then save_and_emit_snapshot, as one.
template <class Change>
[[nodiscard]] Result<AppSnapshot> update_and_emit_snapshot(const platform::AppHandle& app, SnapshotStore& state,
                                                           Change&& change) {
  auto copy = change_snapshot(state, std::forward<Change>(change));
  if (!copy) {
    return copy;
  }
  return save_and_emit_snapshot(app, state, std::move(*copy));
}

} // namespace vantelo::core
