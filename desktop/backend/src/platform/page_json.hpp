#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace vantelo::platform {

// Parses a JSON text that came from the page (a command message with its
// arguments). The value is discarded when the text is not well formed.
[[nodiscard]] nlohmann::json parse_page_json(std::string_view text);

} // namespace vantelo::platform
