#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/result.hpp"

namespace vantelo::platform {

// A file open for reading, closed when this goes. Other processes may go on
// writing, renaming or deleting it meanwhile. Every error text is the system's
// own, from os_error_text.
class ReadOnlyFile {
public:
  [[nodiscard]] static Result<ReadOnlyFile> open(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&&) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&&) noexcept;
  ~ReadOnlyFile();

  // The file's length as it is now.
  [[nodiscard]] Result<std::uint64_t> size() const;
  // Up to `count` bytes from the current position; 0 only at the end of the file.
  [[nodiscard]] Result<std::size_t> read_some(unsigned char* out, std::size_t count);
  // Moves to `position` bytes from the start. Past the end is allowed: reads
  // there give 0.
  [[nodiscard]] Result<void> seek(std::uint64_t position);

private:
  struct Handle;
  explicit ReadOnlyFile(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> m_handle;
};

} // namespace vantelo::platform
