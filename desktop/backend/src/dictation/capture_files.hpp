#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace vantelo::dictation {

// Deletes one capture file; a file that is already gone is no failure, any
// other failure is one line on standard error. Never fails its caller.
void remove_capture_file(const std::filesystem::path& path);

// Empties the capture folder of what an earlier run left: returns how many
// entries were directly inside it (a sub-folder counts once), 0 when there is
// no folder (none is created then).
[[nodiscard]] Result<std::uint64_t> clean_stale_captures();
[[nodiscard]] Result<std::uint64_t> clean_capture_folder(const std::filesystem::path& folder);

} // namespace vantelo::dictation
