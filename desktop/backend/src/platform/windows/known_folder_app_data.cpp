/*
 * Finds the user's roaming application-data folder through the shell's known-folder call and
 * appends the identifier to it, converted from UTF-8 to a path.
 */
#include "platform/windows/known_folder_app_data.hpp"

#include <windows.h>
// The folder identifiers are defined here, not taken from uuid.lib.
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/file_system.hpp"
#include "platform/windows/last_error.hpp"

namespace vantelo::platform {

Result<std::filesystem::path> roaming_app_data_dir(std::string_view identifier) {
  wchar_t* folder = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(result)) {
    // The buffer is freed on failure too; CoTaskMemFree accepts null, so a folder left unset costs
    // nothing.
    CoTaskMemFree(folder);
    return std::unexpected(hresult_error_text(result));
  }
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  return path / path_from_utf8(identifier);
}

} // namespace vantelo::platform
