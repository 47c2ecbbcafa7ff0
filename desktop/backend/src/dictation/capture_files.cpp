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

std::expected<std::uint64_t, std::string> clean_stale_captures() {
  const auto folder = resolve_capture_dir();
  if (!folder) {
    return std::unexpected(folder.error());
  }
  return clean_capture_folder(*folder);
}

std::expected<std::uint64_t, std::string> clean_capture_folder(const std::filesystem::path& folder) {
  const auto count = platform::count_folder_entries(folder);
  if (!count) {
    return std::unexpected(count.error());
  }
  if (!*count) {
    return 0;
  }
  if (auto removed = platform::remove_tree(folder); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  if (auto created = platform::create_folders(folder); !created) {
    return std::unexpected(std::move(created.error()));
  }
  return **count;
}

} // namespace vantelo::dictation
