#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vantelo::platform {

// The file operations of the portable code. Every error text is the system's
// own, from os_error_text.

// The whole content of a file, or nothing when no file has that name (a
// dangling link included). Any other failure is an error, and so is anything
// but a regular file (or a link to one): a folder fails as the system fails
// its read ("Is a directory" here, "Access is denied" on Windows), anything
// else at once, with the system's text for an invalid argument, never waiting
// for a writer that may not come.
// The string keeps room for `spare_capacity` bytes beyond the content, for a
// caller that writes a text of about the file's length back into it.
[[nodiscard]] Result<std::optional<std::string>> read_file_if_present(
    const std::filesystem::path& path, std::size_t spare_capacity = 0);

// Creates a folder and every missing ancestor; an existing folder is fine.
[[nodiscard]] Result<void> create_folders(const std::filesystem::path& path);

// How many entries lie directly in a folder (a sub-folder counts once); an
// entry the listing cannot read ends the count. Nothing when no folder can be
// seen there: the path is missing, or lies behind a folder this user may not
// enter. Something else standing in the folder's place is an error.
[[nodiscard]] Result<std::optional<std::uint64_t>> count_folder_entries(
    const std::filesystem::path& folder);

// Deletes a file, or a folder with everything in it; a link goes itself, never
// what it names. A path that is not there is no error.
[[nodiscard]] Result<void> remove_tree(const std::filesystem::path& path);

// Deletes a file; one that is not there is no error. The system's not-found
// errors count as not there: on Windows codes 2, 3, 15, 53 and 67 (file, path,
// drive, network path and network name not found), here ENOENT and ENOTDIR.
[[nodiscard]] Result<void> remove_file_if_present(const std::filesystem::path& path);

// Replaces the content of `target` (creating it when missing) so that it holds
// either its old or its new content whole, across a crash and while another
// process replaces it too: the content goes into a temporary file of a unique
// name beside it, is flushed to the disk and moved over it.
// - A symbolic link is followed: the file it names is replaced, beside itself,
//   and the link stays.
// - The replaced file keeps its permissions (and its owner where the system
//   lets us); a new file gets the usual ones for a new file.
// - A file this user may not write is left alone: the replace fails with the
//   system's text (for example "Permission denied (os error 13)").
[[nodiscard]] Result<void> replace_file_durably(const std::filesystem::path& target,
                                                std::string_view content);

// Removes the temporary files that replace_file_durably left beside `target`
// when a process ended during a replace. Files of a replace still running in
// another process are kept. Gives how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& target);

// The path that UTF-8 text names. Every path made from text comes through
// here: Windows' narrow path constructor would read the text in the C
// runtime's code page instead. What is not UTF-8 there becomes U+FFFD.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text, whatever bytes or code units the system allows in
// it: what cannot be decoded becomes U+FFFD.
[[nodiscard]] std::string path_to_utf8_lossy(const std::filesystem::path& path);

} // namespace vantelo::platform
