#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace vantelo::platform {

// The per-user application-data directory named by the identifier, inside the
// user's roaming application-data known folder. Nothing is created.
[[nodiscard]] Result<std::filesystem::path> roaming_app_data_dir(std::string_view identifier);

} // namespace vantelo::platform
