#pragma once

#include <filesystem>
#include <string>

namespace vantelo::testing {

// A path as UTF-8 text, the form the system writes into its messages, files
// and command lines. Never string(): on Windows that goes through the C
// runtime's code page.
inline std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

} // namespace vantelo::testing
