// Loading and saving state.json.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app_state.hpp"
#include "core/snapshot_json.hpp"
#include "core/unicode_text.hpp"
#include "platform/app_handle.hpp"

namespace vantelo::core {
namespace {

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  [[nodiscard]] int get() const { return m_fd; }
  [[nodiscard]] bool valid() const { return m_fd >= 0; }
  // Closes now, so a failure of the close itself is seen.
  [[nodiscard]] int close() {
    const int result = ::close(m_fd);
    m_fd = -1;
    return result;
  }

private:
  int m_fd;
};

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    return std::unexpected(os_error(errno));
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(os_error(errno));
    }
    if (got == 0) {
      return content;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

// Writes a sibling file, syncs it and renames it over the target, so the
// target holds either its old or its new content whole, whatever happens.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view content) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.valid()) {
    return std::unexpected(os_error(errno));
  }
  const auto discard = [&](std::string error) {
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(error));
  };
  if (auto wrote = write_all(file.get(), content); !wrote) {
    return discard(std::move(wrote.error()));
  }
  if (::fsync(file.get()) != 0) {
    return discard(os_error(errno));
  }
  if (file.close() != 0) {
    return discard(os_error(errno));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return discard(os_error(errno));
  }
  // Make the rename itself durable; the new content is in place either way.
  FileDescriptor folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) {
    ::fsync(folder.get());
  }
  return {};
}

} // namespace

std::expected<std::shared_ptr<AppState>, std::string> load_app_state(const platform::AppHandle& app) {
  auto data_dir = app.app_data_dir();
  if (!data_dir) {
    return std::unexpected(std::move(data_dir.error()));
  }
  std::filesystem::path path = *data_dir / "quillet" / "state.json";

  AppSnapshot snapshot;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      return std::unexpected(os_error(errno));
    }
    snapshot = make_default_snapshot();
  } else {
    auto content = read_whole_file(path);
    if (!content) {
      return std::unexpected(std::move(content.error()));
    }
    if (!is_valid_utf8(*content)) {
      return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    auto read = read_app_snapshot_json(*content);
    if (!read) {
      return std::unexpected(std::move(read.error()));
    }
    snapshot = std::move(*read);
  }

  snapshot.storage_path = path.string();
  normalize_state(snapshot);
  auto state = std::make_shared<AppState>(std::move(path), std::move(snapshot));
  if (auto saved = persist_state(*state); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return state;
}

std::expected<void, std::string> persist_state(AppState& state) {
  auto guard = state.snapshot.lock();
  if (!guard) {
    return std::unexpected(std::move(guard.error()));
  }
  std::error_code created;
  std::filesystem::create_directories(state.state_file_path.parent_path(), created);
  if (created) {
    return std::unexpected(os_error(created.value()));
  }
  return replace_file(state.state_file_path, write_app_snapshot_json_pretty(**guard));
}

} // namespace vantelo::core
