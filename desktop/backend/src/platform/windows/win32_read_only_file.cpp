/*
 * Reads an existing file through a Win32Handle that closes it when the ReadOnlyFile goes. open
 * makes the handle, and size, read_some and seek all work on it. Each failed system call becomes
 * an error built from the thread's last system error.
 */
#include <climits>

#include <windows.h>

#include "platform/read_only_file.hpp"
#include "platform/result.hpp"
#include "platform/windows/last_error.hpp"
#include "platform/windows/win32_handle.hpp"

namespace vantelo::platform {

struct ReadOnlyFile::Handle {
  Win32Handle file;
};

// The constructor, moves and destructor are defined here, where Handle is complete, so the
// unique_ptr to it can be moved and destroyed.
ReadOnlyFile::ReadOnlyFile(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&&) noexcept = default;
ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&&) noexcept = default;
ReadOnlyFile::~ReadOnlyFile() = default;

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  // Shared for everything, so the writer of the file is never held up.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE rather than null, so that is the value
  // checked.
  if (file == INVALID_HANDLE_VALUE) {
    return last_error_failure();
  }
  return ReadOnlyFile(std::make_unique<Handle>(Win32Handle(file)));
}

Result<std::uint64_t> ReadOnlyFile::size() const {
  LARGE_INTEGER length{};
  if (GetFileSizeEx(m_handle->file.get(), &length) == 0) {
    return last_error_failure();
  }
  return static_cast<std::uint64_t>(length.QuadPart);
}

Result<std::size_t> ReadOnlyFile::read_some(unsigned char* out, std::size_t count) {
  // ReadFile takes a DWORD count, so a larger request is cut to INT_MAX bytes and the caller must
  // read again for the rest; success with zero bytes read is the end of the file.
  const DWORD wanted = count > INT_MAX ? INT_MAX : static_cast<DWORD>(count);
  DWORD got = 0;
  if (ReadFile(m_handle->file.get(), out, wanted, &got, nullptr) == 0) {
    return last_error_failure();
  }
  return got;
}

Result<void> ReadOnlyFile::seek(std::uint64_t position) {
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(position);
  // FILE_BEGIN makes the position absolute, counted from the start of the file.
  if (SetFilePointerEx(m_handle->file.get(), distance, nullptr, FILE_BEGIN) == 0) {
    return last_error_failure();
  }
  return {};
}

} // namespace vantelo::platform
