/*
 * Removes capture WAV files. Each file is removed on its own after a finish, and the whole folder
 * is cleared at once by deleting it and creating it again.
 */
#include "dictation/capture_files.hpp"

#include <iostream>
#include <utility>

#include "dictation/project_paths.hpp"
#include "platform/file_system.hpp"

namespace vantelo::dictation {

void remove_capture_file(const std::filesystem::path& path) {
  if (auto removed = platform::remove_file_if_present(path); !removed) {
    std::cerr << "failed to remove runtime capture file " << platform::path_to_utf8_lossy(path) << ": " << removed.error() << '\n';
  }
}

Result<std::uint64_t> clean_stale_captures() {
  const auto folder = TRY(resolve_capture_dir());
  return clean_capture_folder(folder);
}

Result<std::uint64_t> clean_capture_folder(const std::filesystem::path& folder) {
  const auto count = TRY(platform::count_folder_entries(folder));
  // An empty count means there is no folder, so nothing is removed or created.
  if (!count) {
    return 0;
  }
  TRY(platform::remove_tree(folder));
  TRY(platform::create_folders(folder));
  return *count;
}

} // namespace vantelo::dictation
