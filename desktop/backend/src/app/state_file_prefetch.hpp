#pragma once

#include <filesystem>
#include <optional>
#include <thread>

#include "core/state_file.hpp"
#include "platform/app_handle.hpp"
#include "platform/result.hpp"

namespace vantelo::app {

// Reads the state file on a thread of its own while the shell starts its
// window and web view: at a long history the read and parse take about as
// long as they do. The set-up takes what it read instead of reading the file
// itself, so the file is still read once, and a file that cannot be read or
// parsed still fails the set-up with its text.
class StateFilePrefetch {
public:
  // Starts reading <data_dir>/quillet/state.json; reads it here when no
  // thread can be started.
  explicit StateFilePrefetch(std::filesystem::path data_dir);
  StateFilePrefetch(const StateFilePrefetch&) = delete;
  StateFilePrefetch& operator=(const StateFilePrefetch&) = delete;
  ~StateFilePrefetch();  // waits for the read

  // What the read gave, once it has ended, when the shell's data folder is
  // the one read; otherwise, and after the first take, a read of the
  // shell's state file now.
  [[nodiscard]] Result<core::StateFileContent> take(const platform::AppHandle& app);

private:
  std::filesystem::path m_data_dir;
  std::optional<Result<core::StateFileContent>> m_read;  // written by the thread alone until it is joined
  std::optional<std::jthread> m_thread;
};

} // namespace vantelo::app
