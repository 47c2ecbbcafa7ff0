#pragma once

#include <utility>

#include <windows.h>

namespace vantelo::platform {

// A kernel handle, closed when this goes. The system's two "no handle" values
// (null, and INVALID_HANDLE_VALUE from the file calls) are both kept as null,
// so valid() means the same whichever call made it. A pseudo handle such as
// GetCurrentProcess()'s is never held in one.
class Win32Handle {
public:
  Win32Handle() = default;
  explicit Win32Handle(HANDLE handle) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Win32Handle(Win32Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
  Win32Handle& operator=(Win32Handle&& other) noexcept {
    if (this != &other) {
      reset();
      m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
  }
  Win32Handle(const Win32Handle&) = delete;
  Win32Handle& operator=(const Win32Handle&) = delete;
  ~Win32Handle() { reset(); }

  [[nodiscard]] HANDLE get() const { return m_handle; }
  [[nodiscard]] bool valid() const { return m_handle != nullptr; }
  void reset() {
    if (m_handle != nullptr) {
      CloseHandle(m_handle);
      m_handle = nullptr;
    }
  }

private:
  HANDLE m_handle = nullptr;
};

} // namespace vantelo::platform
