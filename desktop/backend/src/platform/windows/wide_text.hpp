#pragma once

#include <string>
#include <string_view>

namespace vantelo::platform {

// The system's wide (UTF-16) texts and our UTF-8 ones. Invalid sequences on
// either side become U+FFFD rather than failing: the texts crossing here are
// clipboard contents, paths and messages, all of which must still be shown.
[[nodiscard]] std::wstring to_wide(std::string_view utf8);
[[nodiscard]] std::string to_utf8(std::wstring_view utf16);

} // namespace vantelo::platform
