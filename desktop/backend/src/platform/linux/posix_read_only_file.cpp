/*
 * Gives ReadOnlyFile its POSIX body: a Handle owning one descriptor opened read-only, with small
 * wrappers for size, partial read and absolute seek. Reads and seeks share the descriptor's one
 * file position, so a seek sets where the next read_some starts. Failures come back as the
 * system's error text.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/unique_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/read_only_file.hpp"
#include "platform/result.hpp"

namespace vantelo::platform {
namespace {

std::unexpected<std::string> system_error(int code = errno) { return std::unexpected(os_error_text(code)); }

} // namespace

// Destroying the Handle closes the descriptor through UniqueFd.
struct ReadOnlyFile::Handle {
  UniqueFd file;
};

ReadOnlyFile::ReadOnlyFile(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
// Defaulted here, where Handle is complete, because unique_ptr<Handle> needs its full type to
// destroy it; a moved-from ReadOnlyFile holds no Handle, so only its destructor or assignment may
// run.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&&) noexcept = default;
ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&&) noexcept = default;
ReadOnlyFile::~ReadOnlyFile() = default;

// O_CLOEXEC keeps the descriptor out of programs this process executes.
Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return system_error();
  }
  return ReadOnlyFile(std::make_unique<Handle>(UniqueFd(fd)));
}

// Asked anew at each call, so a file grown since open shows its new size.
Result<std::uint64_t> ReadOnlyFile::size() const {
  struct stat info {};
  if (::fstat(m_handle->file.get(), &info) != 0) {
    return system_error();
  }
  return static_cast<std::uint64_t>(info.st_size);
}

// May return fewer bytes than asked, and 0 only at end of file; an interrupted read is retried.
Result<std::size_t> ReadOnlyFile::read_some(unsigned char* out, std::size_t count) {
  for (;;) {
    const ssize_t got = ::read(m_handle->file.get(), out, count);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return system_error();
    }
  }
}

// A position past the end is accepted; the next read then returns 0.
Result<void> ReadOnlyFile::seek(std::uint64_t position) {
  if (::lseek(m_handle->file.get(), static_cast<off_t>(position), SEEK_SET) < 0) {
    return system_error();
  }
  return {};
}

} // namespace vantelo::platform
