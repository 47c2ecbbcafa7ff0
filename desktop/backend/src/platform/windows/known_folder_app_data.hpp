#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantelo::platform {

// The per-user application-data directory named by the identifier, inside the
// user's roaming application-data known folder. Nothing is created.
[[nodiscard]] std::expected<std::filesystem::path, std::string> roaming_app_data_dir(std::string_view identifier);

} // namespace vantelo::platform
