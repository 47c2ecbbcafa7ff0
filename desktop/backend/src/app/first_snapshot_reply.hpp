#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/records.hpp"

namespace vantelo::app {

// The compact text of the snapshot as the set-up leaves it, written on a
// thread of its own while the page loads, for the page's first
// get_app_snapshot: at a long history, writing that text when the page asks,
// into memory the program has not used yet, costs more than the rest of the
// command's way into the page.
class FirstSnapshotReply {
public:
  FirstSnapshotReply() = default;
  FirstSnapshotReply(const FirstSnapshotReply&) = delete;
  FirstSnapshotReply& operator=(const FirstSnapshotReply&) = delete;
  ~FirstSnapshotReply();  // waits for the writer

  // Starts writing the text of `snapshot`, a copy taken under the snapshot
  // lock, into room for `expected_size` bytes. A text prepared before is let go.
  void prepare(core::AppSnapshot snapshot, std::size_t expected_size);
  // The text, once written, when `current` is the snapshot it was written
  // from; nothing when it is not, or when there is none. Either way it is
  // let go: only the first reply can use it.
  [[nodiscard]] std::optional<std::string> take_if_current(const core::AppSnapshot& current);

private:
  void let_go();  // with m_mutex held

  std::mutex m_mutex;
  std::optional<core::AppSnapshot> m_snapshot;
  std::string m_text;  // the writer's alone until it is joined
  std::optional<std::jthread> m_writer;
};

} // namespace vantelo::app
