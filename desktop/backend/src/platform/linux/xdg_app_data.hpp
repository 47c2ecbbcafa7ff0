#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vantelo::platform {

// The per-user application-data directory named by the identifier:
// $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier> when that is unset
// or not an absolute path. Nothing is created.
[[nodiscard]] Result<std::filesystem::path> xdg_app_data_dir(std::string_view identifier);

} // namespace vantelo::platform
