/*
 * Works out the per-user data directory. XDG_DATA_HOME is used when it holds an absolute path;
 * otherwise the home directory comes from HOME or, failing that, the password database, with
 * .local/share appended. The identifier is joined as the last component, and nothing on disk is
 * read or created.
 */
#include "platform/linux/xdg_app_data.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace vantelo::platform {
namespace {

std::optional<std::filesystem::path> absolute_from_environment(const char* name) {
  const char* value = std::getenv(name);
  // Empty and relative values count as unset, so XDG_DATA_HOME=data falls through to the home
  // directory.
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  std::filesystem::path path(value);
  return path.is_absolute() ? std::optional(path) : std::nullopt;
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_from_environment("HOME")) {
    return home;
  }
  // sysconf gives -1 when there is no fixed limit, and 16384 bytes is used then. A buffer that is
  // still too small makes getpwuid_r return nonzero, which yields nullopt.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  // Unlike HOME, the database's directory is not checked for being absolute.
  return std::filesystem::path(found->pw_dir);
}

} // namespace

Result<std::filesystem::path> xdg_app_data_dir(std::string_view identifier) {
  if (auto data_home = absolute_from_environment("XDG_DATA_HOME")) {
    return *data_home / identifier;
  }
  if (auto home = home_dir()) {
    return *home / ".local" / "share" / identifier;
  }
  return std::unexpected("unknown path: the user's data directory cannot be determined");
}

} // namespace vantelo::platform
