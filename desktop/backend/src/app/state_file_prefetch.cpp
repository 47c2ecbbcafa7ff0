/*
 * Hands the set-up the state-file read that construction started. take joins the thread before it
 * touches m_read, and reads afresh when the data folder differs or the result was already taken.
 */
#include "app/state_file_prefetch.hpp"

#include <utility>

#include "platform/thread.hpp"

namespace vantelo::app {

StateFilePrefetch::StateFilePrefetch(std::filesystem::path data_dir) : m_data_dir(std::move(data_dir)) {
  m_thread = platform::start_thread_or_run_inline([this] { m_read.emplace(core::read_state_file_in(m_data_dir)); });
}

StateFilePrefetch::~StateFilePrefetch() = default;

Result<core::StateFileContent> StateFilePrefetch::take(const platform::AppHandle& app) {
  auto data_dir = TRY(app.app_data_dir());
  if (m_thread) {
    m_thread->join();
    m_thread.reset();
  }
  // After the first take m_read is empty, so any later take reads the file again.
  if (data_dir != m_data_dir || !m_read) {
    return core::read_state_file_in(data_dir);
  }
  Result<core::StateFileContent> read = std::move(*m_read);
  m_read.reset();
  return read;
}

} // namespace vantelo::app
