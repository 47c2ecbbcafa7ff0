/*
 * Converts between UTF-8 and UTF-16 with the system's code-page calls, each in two passes: one
 * measures the result, the second fills a string of exactly that size.
 */
#include "platform/windows/wide_text.hpp"

#include <climits>

#include <windows.h>

namespace vantelo::platform {

std::wstring to_wide(std::string_view utf8) {
  // The calls take an int length, so empty or longer input gives an empty string rather than a
  // truncated one.
  if (utf8.empty() || utf8.size() > INT_MAX) {
    return {};
  }
  const int input = static_cast<int>(utf8.size());
  // A failed measuring pass returns 0, which leaves the result empty.
  const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), input, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), input, wide.data(), needed);
  return wide;
}

std::string to_utf8(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > INT_MAX) {
    return {};
  }
  const int input = static_cast<int>(utf16.size());
  const int needed = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), input, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), input, utf8.data(), needed, nullptr, nullptr);
  return utf8;
}

} // namespace vantelo::platform
