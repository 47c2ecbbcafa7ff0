#pragma once

// The system's own text for an error a test brings about, on the platform the
// test runs on. Linux's words are fixed, so they are written out whole; on
// Windows the expected code is put in the system's words, which Wine words
// differently from Windows.

#include <string>

#ifdef _WIN32
#include "platform/os_error.hpp"
#endif

namespace vantelo::testing {

// Win32 error codes the tests expect.
namespace win32 {
inline constexpr int file_not_found = 2;     // ERROR_FILE_NOT_FOUND
inline constexpr int path_not_found = 3;     // ERROR_PATH_NOT_FOUND
inline constexpr int access_denied = 5;      // ERROR_ACCESS_DENIED
inline constexpr int already_exists = 183;   // ERROR_ALREADY_EXISTS
inline constexpr int pipe_being_closed = 232;  // ERROR_NO_DATA: the reading end has gone
inline constexpr int not_a_folder = 267;       // ERROR_DIRECTORY: the name is not a folder's
} // namespace win32

// `linux_text` on Linux, the system's text for `windows_code` on Windows.
inline std::string system_error_text([[maybe_unused]] const std::string& linux_text,
                                     [[maybe_unused]] int windows_code) {
#ifdef _WIN32
  return platform::os_error_text(windows_code);
#else
  return linux_text;
#endif
}

} // namespace vantelo::testing
