#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantelo::platform {

// The command line CreateProcessW takes for argv, written so that the C
// runtime's parser (and CommandLineToArgvW) hands the child every argument
// whole: spaces, quotes, backslashes and empty arguments included. argv[0] is
// parsed by simpler rules (quotes only), which a Windows path always meets.
[[nodiscard]] std::wstring windows_command_line(const std::vector<std::string>& argv);

} // namespace vantelo::platform
