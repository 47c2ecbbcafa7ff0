#include "dictation/capture_files.hpp"

#include <iostream>

#include "dictation/project_paths.hpp"
#include "platform/file_system.hpp"
#include "platform/os_error.hpp"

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
  std::error_code error;
  const auto status = std::filesystem::status(folder, error);
  if (error || !std::filesystem::exists(status)) {
    return 0;
  }

  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    return std::unexpected(platform::os_error_text(error));
  }
  std::uint64_t count = 0;
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) {
      break;  // an entry the listing cannot read is not counted
    }
    ++count;
  }

  std::filesystem::remove_all(folder, error);
  if (error) {
    return std::unexpected(platform::os_error_text(error));
  }
  std::filesystem::create_directories(folder, error);
  if (error) {
    return std::unexpected(platform::os_error_text(error));
  }
  return count;
}

} // namespace vantelo::dictation
