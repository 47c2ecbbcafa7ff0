// rand_s, the C runtime's call into the system's random source, is declared
// only on request, before any header includes <stdlib.h>.
#define _CRT_RAND_S

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <climits>
#include <cwchar>
#include <utility>
#include <vector>

#include <windows.h>

#include "platform/file_system.hpp"
#include "platform/os_error.hpp"
#include "platform/result.hpp"
#include "platform/temporary_file_names.hpp"
#include "platform/windows/last_error.hpp"
#include "platform/windows/win32_handle.hpp"
#include "platform/windows/wide_text.hpp"

namespace vantelo::platform {
namespace {

class FindHandle {
public:
  explicit FindHandle(HANDLE handle) : m_handle(handle) {}
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (m_handle != INVALID_HANDLE_VALUE) {
      FindClose(m_handle);
    }
  }
  [[nodiscard]] HANDLE get() const { return m_handle; }
  [[nodiscard]] bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
  HANDLE m_handle;
};

bool is_not_found(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Indexers, backup tools and virus scanners open files for a moment all the
// time; while one holds the state file, opening or replacing it fails with
// these. Such a step is tried again for about a second before it fails.
bool is_held_by_another(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}
constexpr int held_attempts = 10;

// Runs `step` (true when it succeeded, otherwise GetLastError() tells why)
// until it succeeds, fails for another reason or has been tried
// held_attempts times. The waits between double from 2 ms, about a second in
// all, so that a brief hold costs little.
template <typename Step>
bool retry_while_held(Step step) {
  DWORD wait_ms = 2;
  for (int attempt = 1;; ++attempt) {
    if (step()) {
      return true;
    }
    const DWORD error = GetLastError();
    if (attempt == held_attempts || !is_held_by_another(error)) {
      SetLastError(error);
      return false;
    }
    Sleep(wait_ms);
    wait_ms *= 2;
  }
}

struct FolderEntry {
  std::wstring name;
  DWORD attributes;
};

// What lies directly in a folder. A failure part-way ends the listing there.
Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW found{};
  const FindHandle search(FindFirstFileW((folder / L"*").c_str(), &found));
  if (!search.valid()) {
    // A drive's root has no "." or "..", so an empty one finds nothing.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) {
      return {};
    }
    return last_error_failure();
  }
  std::vector<FolderEntry> entries;
  do {
    if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0) {
      entries.push_back(FolderEntry{found.cFileName, found.dwFileAttributes});
    }
  } while (FindNextFileW(search.get(), &found) != 0);
  return entries;
}

// The listing is complete before anything goes, so no search is open on a
// folder while it is emptied and removed.
Result<void> remove_entry(const std::filesystem::path& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (DeleteFileW(path.c_str()) == 0 && !is_not_found(GetLastError())) {
      return last_error_failure();
    }
    return {};
  }
  // A folder link (or junction) is removed itself, with what it names left alone.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    auto entries = TRY(list_folder(path));
    for (const FolderEntry& entry : entries) {
      if (auto removed = remove_entry(path / entry.name, entry.attributes); !removed) {
        return removed;
      }
    }
  }
  if (RemoveDirectoryW(path.c_str()) == 0 && !is_not_found(GetLastError())) {
    return last_error_failure();
  }
  return {};
}

Result<void> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > INT_MAX ? INT_MAX : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (WriteFile(file, bytes.data(), chunk, &written, nullptr) == 0) {
      return last_error_failure();
    }
    bytes.remove_prefix(written);
  }
  return {};
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// The file a symbolic link (or junction) names; any other path as it is.
Result<std::filesystem::path> resolve_links(const std::filesystem::path& target) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return target;
  }
  const Win32Handle file(CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) {
    // A link to nothing: the new file takes the link's place.
    return is_not_found(GetLastError()) ? Result<std::filesystem::path>(target)
                                        : last_error_failure();
  }
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(file.get(), final_path.data(),
                                                   static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
    if (length == 0) {
      return last_error_failure();
    }
    if (length < final_path.size()) {
      final_path.resize(length);
      return std::filesystem::path(final_path);
    }
    final_path.resize(length);
  }
}

// Attributes a new file can be given that the user may have set on the old one.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Fresh bits from the system for every name, as another process may be
// replacing the same file.
std::uint64_t random_bits() {
  unsigned int high = 0;
  unsigned int low = 0;
  if (rand_s(&high) == 0 && rand_s(&low) == 0) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
  }
  static std::atomic<std::uint64_t> counter{0};
  return (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^ counter.fetch_add(1);  // CREATE_NEW keeps it unique
}

// A new temporary beside `file`, open for writing and shared with no one, so
// the start-up clean-up of another process cannot take it while it is written.
Result<std::pair<std::filesystem::path, Win32Handle>> create_temporary(
    const std::filesystem::path& file, DWORD attributes) {
  const std::filesystem::path folder = folder_of(file);
  const std::string name = to_utf8(file.filename().native());
  constexpr int attempts = 100;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::filesystem::path temporary = folder / std::filesystem::path(to_wide(unique_temporary_name(name, random_bits())));
    Win32Handle handle(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
    if (!handle.valid()) {
      if (GetLastError() == ERROR_FILE_EXISTS) {
        continue;
      }
      return last_error_failure();
    }
    return std::pair{std::move(temporary), std::move(handle)};
  }
  return std::unexpected(os_error_text(ERROR_FILE_EXISTS));
}

} // namespace

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path,
                                                        std::size_t spare_capacity) {
  Win32Handle file;
  const bool opened = retry_while_held([&] {
    file = Win32Handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid();
  });
  if (!opened) {
    if (is_not_found(GetLastError())) {
      return std::nullopt;
    }
    return last_error_failure();
  }
  // A link may lead to a pipe or a device, whose read would wait or never end.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return std::unexpected(os_error_text(ERROR_INVALID_PARAMETER));
  }
  std::string content;
  // Room for the whole file at once, so a large history is not regrown piece by piece.
  LARGE_INTEGER size{};
  std::size_t expected = 0;
  if (GetFileSizeEx(file.get(), &size) != 0 && size.QuadPart > 0) {
    expected = static_cast<std::size_t>(size.QuadPart);
  }
  content.reserve(expected + spare_capacity);
  std::array<char, 65536> buffer{};
  for (;;) {
    DWORD got = 0;
    if (ReadFile(file.get(), buffer.data(), buffer.size(), &got, nullptr) == 0) {
      return last_error_failure();
    }
    if (got == 0) {
      return content;
    }
    content.append(buffer.data(), got);
  }
}

Result<void> create_folders(const std::filesystem::path& path) {
  if (path.empty() || path == path.root_path()) {
    return {};
  }
  if (CreateDirectoryW(path.c_str(), nullptr) != 0) {
    return {};
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {};
    }
    return std::unexpected(os_error_text(ERROR_ALREADY_EXISTS));
  }
  if (error != ERROR_PATH_NOT_FOUND || !path.has_parent_path() || path.parent_path() == path) {
    return std::unexpected(os_error_text(static_cast<int>(error)));
  }
  if (auto parent = create_folders(path.parent_path()); !parent) {
    return parent;
  }
  if (CreateDirectoryW(path.c_str(), nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
    return last_error_failure();
  }
  return {};
}

Result<std::optional<std::uint64_t>> count_folder_entries(const std::filesystem::path& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return std::nullopt;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return std::unexpected(os_error_text(ERROR_DIRECTORY));
  }
  auto entries = TRY(list_folder(folder));
  return entries.size();
}

Result<void> remove_tree(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (is_not_found(GetLastError())) {
      return {};
    }
    return last_error_failure();
  }
  return remove_entry(path, attributes);
}

Result<void> remove_file_if_present(const std::filesystem::path& path) {
  if (DeleteFileW(path.c_str()) != 0) {
    return {};
  }
  switch (const DWORD error = GetLastError()) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_DRIVE:
  case ERROR_BAD_NETPATH:
  case ERROR_BAD_NET_NAME:
    return {};
  default:
    return std::unexpected(os_error_text(static_cast<int>(error)));
  }
}

Result<void> replace_file_durably(const std::filesystem::path& target, std::string_view content) {
  const std::filesystem::path file = TRY(resolve_links(target));
  const DWORD existing = GetFileAttributesW(file.c_str());
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (existing != INVALID_FILE_ATTRIBUTES) {
    // The move below would replace a read-only file too; one the user made
    // read-only stays as it is.
    if ((existing & FILE_ATTRIBUTE_READONLY) != 0) {
      return std::unexpected(os_error_text(ERROR_ACCESS_DENIED));
    }
    if ((existing & kept_attributes) != 0) {
      attributes = existing & kept_attributes;
    }
  }

  // A clean-up of another process may take a temporary between its closing
  // and the move; it is then written again under another name.
  constexpr int attempts = 3;
  for (int attempt = 0;; ++attempt) {
    auto created = TRY(create_temporary(file, attributes));
    const std::filesystem::path temporary = std::move(created.first);
    Win32Handle handle = std::move(created.second);
    const auto discard = [&](std::unexpected<std::string> error) {
      handle.reset();
      DeleteFileW(temporary.c_str());
      return error;
    };
    if (auto wrote = write_all(handle.get(), content); !wrote) {
      return discard(std::unexpected(std::move(wrote.error())));
    }
    if (FlushFileBuffers(handle.get()) == 0) {
      return discard(last_error_failure());
    }
    handle.reset();
    if (retry_while_held([&] {
          return MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        })) {
      return {};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND && attempt + 1 < attempts &&
        GetFileAttributesW(temporary.c_str()) == INVALID_FILE_ATTRIBUTES) {
      continue;
    }
    return discard(std::unexpected(os_error_text(static_cast<int>(error))));
  }
}

std::size_t remove_stale_temporaries(const std::filesystem::path& target) {
  auto resolved = resolve_links(target);
  if (!resolved) {
    return 0;
  }
  const std::filesystem::path folder = folder_of(*resolved);
  const std::string name = to_utf8(resolved->filename().native());
  WIN32_FIND_DATAW found{};
  const FindHandle search(FindFirstFileW((folder / L"*").c_str(), &found));
  if (!search.valid()) {
    return 0;
  }
  std::size_t removed = 0;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !is_temporary_name_of(to_utf8(found.cFileName), name)) {
      continue;
    }
    // A replace in progress keeps its temporary open and shared with no one,
    // so this open fails for it; the ones left behind are deleted on close.
    const std::filesystem::path candidate = folder / found.cFileName;
    const Win32Handle stale(CreateFileW(candidate.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (stale.valid()) {
      ++removed;
    }
  } while (FindNextFileW(search.get(), &found) != 0);
  return removed;
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(to_wide(text)); }

std::string path_to_utf8_lossy(const std::filesystem::path& path) { return to_utf8(path.native()); }

} // namespace vantelo::platform
