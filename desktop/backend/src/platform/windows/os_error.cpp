/*
 * Turns Win32 error codes, std::error_code values and HRESULTs into the system's message followed
 * by " (os error n)"; the HRESULT and last-error forms all end up in os_error_text(int).
 */
#include "platform/os_error.hpp"

#include <windows.h>

#include "platform/windows/last_error.hpp"
#include "platform/windows/wide_text.hpp"

namespace vantelo::platform {
namespace {

std::string with_code(const std::string& text, int code) { return text + " (os error " + std::to_string(code) + ")"; }

} // namespace

std::string os_error_text(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0,
      nullptr);
  // When FormatMessageW finds no message it returns 0 and buffer may stay null, so message is
  // empty and the "Unknown error n" text is used below.
  std::wstring message(buffer != nullptr ? buffer : L"", length);
  LocalFree(buffer);
  // The system ends its messages with a line break.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  // Code 5, for instance, gives "<system text for 5> (os error 5)".
  return with_code(message.empty() ? "Unknown error " + std::to_string(code) : to_utf8(message), code);
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category()) {
    return os_error_text(error.value());
  }
  // An errno of the C runtime, which only the runtime can put in words.
  return with_code(error.message(), error.value());
}

std::string hresult_error_text(long result) {
  // An HRESULT such as 0x80070005 carries the Win32 code in its low 16 bits, so it reads the same
  // as os error 5.
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) {
    return os_error_text(HRESULT_CODE(result));
  }
  // Any other HRESULT is looked up whole; the cast keeps its 32-bit pattern.
  return os_error_text(static_cast<int>(result));
}

std::unexpected<std::string> last_error_failure() {
  return std::unexpected(os_error_text(static_cast<int>(GetLastError())));
}

} // namespace vantelo::platform
