#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>

#include "platform/file_system.hpp"
#include "platform/linux/posix_write.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/result.hpp"
#include "platform/temporary_file_names.hpp"
#include "platform/utf8.hpp"

namespace vantelo::platform {
namespace {

std::unexpected<std::string> system_error(int code = errno) { return std::unexpected(os_error_text(code)); }

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int lock_retrying(int fd, int operation) {
  int result = -1;
  do {
    result = ::flock(fd, operation);
  } while (result != 0 && errno == EINTR);
  return result;
}

// The file a path names once its symbolic links are followed, with what stat
// says of it (nothing when it does not exist yet).
struct ResolvedFile {
  std::filesystem::path path;
  std::optional<struct stat> info;
};

Result<ResolvedFile> resolve_links(const std::filesystem::path& target) {
  constexpr int max_links = 40;  // the kernel's own limit for one lookup
  std::filesystem::path current = target;
  for (int links = 0;; ++links) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno == ENOENT) {
        return ResolvedFile{std::move(current), std::nullopt};
      }
      return system_error();
    }
    if (!S_ISLNK(info.st_mode)) {
      return ResolvedFile{std::move(current), info};
    }
    if (links == max_links) {
      return system_error(ELOOP);
    }
    std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 256) + 1, '\0');
    for (;;) {
      const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
      if (length < 0) {
        return system_error();
      }
      if (static_cast<std::size_t>(length) < link.size()) {
        link.resize(static_cast<std::size_t>(length));
        break;
      }
      link.resize(link.size() * 2);  // the link grew since lstat
    }
    const std::filesystem::path next(link);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// Fresh bits from the system for every name: a generator's state would be
// shared by the processes forked from one.
std::string temporary_name(const std::string& name) {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    static std::atomic<std::uint64_t> counter{0};
    bits = (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1);  // O_EXCL keeps it unique
  }
  return unique_temporary_name(name, bits);
}

// A new temporary beside `file`, locked for as long as it is open: the
// start-up clean-up of another process takes only unlocked ones, and one it
// took before the lock was ours has no name any more, so we make another.
Result<std::pair<std::filesystem::path, int>> create_temporary(const std::filesystem::path& file,
                                                               mode_t mode) {
  const std::filesystem::path folder = folder_of(file);
  const std::string name = file.filename().string();
  constexpr int attempts = 100;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::filesystem::path temporary = folder / temporary_name(name);
    const int fd = open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return system_error();
    }
    struct stat info {};
    if (lock_retrying(fd, LOCK_EX) != 0 || ::fstat(fd, &info) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      ::close(fd);
      return system_error(error);
    }
    if (info.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    return std::pair{std::move(temporary), fd};
  }
  return system_error(EEXIST);
}

// Backs a large buffer with huge pages where the system has them: a long
// history's file is tens of megabytes, whose first touch in 4 KiB pages costs
// several times the read itself (on a virtual machine far more).
void advise_huge_pages(char* data, std::size_t size) {
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  if (size < 2 * huge_page) {
    return;
  }
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + size) & ~(page - 1);
  // Only advice: where it is refused, the buffer works as it is.
  static_cast<void>(::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE));
}

} // namespace

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path,
                                                        std::size_t spare_capacity) {
  // Opened without waiting, as the open of a FIFO would wait for a writer; and
  // only a regular file is read, as a FIFO or a device may never end. A socket
  // is refused by the open itself.
  UniqueFd file(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT) {
      return std::nullopt;
    }
    return system_error();
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    return system_error();
  }
  if (S_ISDIR(info.st_mode)) {
    return system_error(EISDIR);
  }
  if (!S_ISREG(info.st_mode)) {
    return system_error(EINVAL);
  }
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return system_error();
  }
  // Sized from the file once and read straight into place; a file that grows
  // meanwhile is still read to its end.
  std::size_t expected = 0;
  if (info.st_size > 0) {
    expected = static_cast<std::size_t>(info.st_size);
  }
  std::string content;
  content.reserve(expected + 1 + spare_capacity);
  advise_huge_pages(content.data(), content.capacity());
  content.resize_and_overwrite(expected + 1, [](char*, std::size_t size) { return size; });
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      content.resize(content.size() * 2);
    }
    const ssize_t got = ::read(file.get(), content.data() + filled, content.size() - filled);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return system_error();
    }
    if (got == 0) {
      content.resize(filled);
      return content;
    }
    filled += static_cast<std::size_t>(got);
  }
}

Result<void> create_folders(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) {
    return system_error(error.value());
  }
  return {};
}

Result<std::optional<std::uint64_t>> count_folder_entries(const std::filesystem::path& folder) {
  std::error_code error;
  const auto status = std::filesystem::status(folder, error);
  if (error || !std::filesystem::exists(status)) {
    return std::nullopt;
  }
  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    return system_error(error.value());
  }
  std::uint64_t count = 0;
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) {
      break;
    }
    ++count;
  }
  return count;
}

Result<void> remove_tree(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) {
    return system_error(error.value());
  }
  return {};
}

Result<void> remove_file_if_present(const std::filesystem::path& path) {
  // remove() takes an empty folder too, as the callers have always had it do.
  if (std::remove(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return system_error();
  }
  return {};
}

Result<void> replace_file_durably(const std::filesystem::path& target, std::string_view content) {
  auto resolved = TRY(resolve_links(target));
  const std::filesystem::path& file = resolved.path;
  const auto& existing = resolved.info;
  // The rename below would replace a file the folder lets us replace, whatever
  // the file's own permissions; a file we may not write stays as it is.
  if (existing && S_ISREG(existing->st_mode) && ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) {
    return system_error();
  }

  // Created with no more than its final permissions, so a private file's new
  // content is never readable by others, not even for a moment.
  const mode_t mode = existing ? (existing->st_mode & 0777) : 0644;
  auto created = TRY(create_temporary(file, mode));
  const std::filesystem::path temporary = std::move(created.first);
  UniqueFd handle(created.second);  // closing it also releases the lock
  const auto discard = [&](int error) {
    ::unlink(temporary.c_str());
    return system_error(error);
  };

  if (existing) {
    if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) {
      // Only an administrator may give a file away; for anyone else this
      // keeps at most the group.
      static_cast<void>(::fchown(handle.get(), existing->st_uid, existing->st_gid));
    }
    // After the owner: a change of owner clears the set-id bits. The umask
    // may have taken bits at creation, too.
    if (::fchmod(handle.get(), existing->st_mode & 07777) != 0) {
      return discard(errno);
    }
  }
  if (auto wrote = write_all(handle.get(), content); !wrote) {
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(wrote.error()));
  }
  if (::fsync(handle.get()) != 0) {
    return discard(errno);
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    return discard(errno);
  }
  // Make the rename itself durable; the new content is in place either way.
  UniqueFd folder(open_retrying(folder_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) {
    ::fsync(folder.get());
  }
  return {};
}

std::size_t remove_stale_temporaries(const std::filesystem::path& target) {
  auto resolved = resolve_links(target);
  if (!resolved) {
    return 0;
  }
  const std::filesystem::path folder = folder_of(resolved->path);
  const std::string name = resolved->path.filename().string();
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    return 0;
  }
  std::size_t removed = 0;
  for (const auto& entry : entries) {
    const std::string candidate = entry.path().filename().string();
    if (!is_temporary_name_of(candidate, name)) {
      continue;
    }
    UniqueFd file(open_retrying(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    // A replace in progress holds its lock until its rename is done; ours
    // lasts until the name is gone, which that replace then sees.
    if (lock_retrying(file.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    if (::unlink(entry.path().c_str()) == 0) {
      ++removed;
    }
  }
  return removed;
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_to_utf8_lossy(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

} // namespace vantelo::platform
