#pragma once

#include <string>
#include <string_view>

namespace vantelo::platform::gtk {

// The custom scheme of the application's own files: app://<window label>/<path>.
inline constexpr std::string_view app_scheme = "app";

// The address of a file of the window's own page.
[[nodiscard]] std::string own_page_address(std::string_view window_label, std::string_view path);

// WebKit's pattern for every address of the window's own page.
[[nodiscard]] std::string own_page_pattern(std::string_view window_label);

// Whether an address, as WebKit writes it, is one of the window's own page:
// its scheme and its host exactly, with no user, password or port.
[[nodiscard]] bool is_own_page_address(std::string_view address, std::string_view window_label);

} // namespace vantelo::platform::gtk
