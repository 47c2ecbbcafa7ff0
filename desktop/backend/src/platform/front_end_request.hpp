#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell_context.hpp"

namespace vantelo::platform {

struct FrontEndResponse {
  std::vector<std::uint8_t> body;
  std::string content_type;
};

// The answer to the web view's request for one of the application's own files,
// given the path part of the address: the file, or a fallback ending in the
// shell document "index.html"; nothing only when even that is missing.
[[nodiscard]] std::optional<FrontEndResponse> serve_front_end_request(const AssetProvider& assets,
                                                                     std::string_view request_path);

// "/" followed by the parts of the path, "/" and "\" both separating them,
// empty and "." parts dropped.
[[nodiscard]] std::string asset_key_for(std::string_view path);

} // namespace vantelo::platform
