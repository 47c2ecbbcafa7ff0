/*
 * Writes a buffer in full to a descriptor, looping over short writes and retrying interrupted
 * ones.
 */
#include "platform/linux/posix_write.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace vantelo::platform {

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(os_error_text(errno));
    }
    // Writing 10 of 25 bytes leaves 15 for the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

} // namespace vantelo::platform
