/*
 * Holds one snapshot copy and the JSON text a writer thread builds from it. Every path that
 * replaces or hands out the text first joins the writer under the mutex, so m_text is read only
 * after writing ends. prepare, take_if_current and the destructor each call let_go.
 */
#include "app/first_snapshot_reply.hpp"

#include <utility>

#include "core/snapshot_json.hpp"
#include "platform/thread.hpp"

namespace vantelo::app {

FirstSnapshotReply::~FirstSnapshotReply() {
  const std::lock_guard lock(m_mutex);
  let_go();
}

void FirstSnapshotReply::let_go() {
  if (m_writer) {
    m_writer->join();
    m_writer.reset();
  }
  m_snapshot.reset();
  m_text = std::string();
}

void FirstSnapshotReply::prepare(core::AppSnapshot snapshot, std::size_t expected_size) {
  const std::lock_guard lock(m_mutex);
  let_go();
  m_snapshot = std::move(snapshot);
  m_writer = platform::start_thread_or_run_inline([this, expected_size] {
    m_text.reserve(expected_size);
    core::write_app_snapshot_json(*m_snapshot, m_text);
  });
}

std::optional<std::string> FirstSnapshotReply::take_if_current(const core::AppSnapshot& current) {
  const std::lock_guard lock(m_mutex);
  if (!m_snapshot) {
    return std::nullopt;
  }
  if (m_writer) {
    m_writer->join();
    m_writer.reset();
  }
  std::optional<std::string> text;
  // Whole snapshots are compared, so any change between prepare and the first request discards the
  // text.
  if (*m_snapshot == current) {
    text = std::exchange(m_text, std::string());
  }
  let_go();
  return text;
}

} // namespace vantelo::app
