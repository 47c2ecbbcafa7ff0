/*
 * Move-only wrapper that closes its descriptor when destroyed or reset. A move leaves the source
 * at -1, so exactly one owner ever closes a given descriptor.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace vantelo::platform {

// Owns one file descriptor; -1 when it owns none.
class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // Without this check a self-move would close the descriptor it keeps.
    if (this != &other) {
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return m_fd; }
  [[nodiscard]] bool valid() const { return m_fd >= 0; }
  // The field is set to -1 before close runs, so a second reset does nothing.
  void reset() {
    if (m_fd >= 0) {
      ::close(std::exchange(m_fd, -1));
    }
  }

private:
  int m_fd = -1;
};

} // namespace vantelo::platform
