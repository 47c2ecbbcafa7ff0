#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantelo::testing {

// The user that unprivileged checks run as.
struct Unprivileged {
  uid_t uid;
  gid_t gid;
};

inline std::optional<Unprivileged> nobody() {
  const passwd* user = ::getpwnam("nobody");
  if (user == nullptr) {
    return std::nullopt;
  }
  return Unprivileged{user->pw_uid, user->pw_gid};
}

// A fresh folder that another user can reach: the build tree may lie under a
// private folder (a clone in a mode-0700 temporary), which would make every
// file in it unreachable and hide what a permission check is about.
class ReachableFolder {
public:
  ReachableFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "vantelo-test-XXXXXX").string();
    if (::mkdtemp(name.data()) != nullptr && ::chmod(name.c_str(), 0755) == 0) {
      m_path = name;
    }
  }
  ~ReachableFolder() {
    if (!m_path.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(m_path, ignored);
    }
  }
  ReachableFolder(const ReachableFolder&) = delete;
  ReachableFolder& operator=(const ReachableFolder&) = delete;

  // Empty when the folder could not be made.
  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
  std::filesystem::path m_path;
};

// Runs `check` in a forked child process and gives its answer: an empty text
// when it passed, otherwise what went wrong. With `as` set, the child first
// drops to that user (when the tests run as root; otherwise they already run
// unprivileged), so permission checks behave as they do for a user.
inline std::string run_in_child(const std::function<std::string()>& check,
                                std::optional<Unprivileged> as = std::nullopt) {
  int channel[2];
  if (::pipe(channel) != 0) {
    return "pipe failed";
  }
  const pid_t child = ::fork();
  if (child < 0) {
    return "fork failed";
  }
  if (child == 0) {
    ::close(channel[0]);
    std::string answer;
    if (as && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(as->gid) != 0 || ::setuid(as->uid) != 0)) {
      answer = "could not drop privileges";
    } else {
      answer = check();
    }
    const char* data = answer.data();
    std::size_t left = answer.size();
    while (left > 0) {
      const ssize_t wrote = ::write(channel[1], data, left);
      if (wrote <= 0) {
        break;
      }
      data += wrote;
      left -= static_cast<std::size_t>(wrote);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string answer;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
    if (got <= 0) {
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the child process ended abnormally (status " + std::to_string(status) + ")";
  }
  return answer;
}

} // namespace vantelo::testing
