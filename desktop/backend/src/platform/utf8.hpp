#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantelo::platform {

struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;  // bytes consumed: the character, or the invalid subpart
  bool valid = false;
};

// Decodes the character at `at`. An invalid sequence reports the length of its
// maximal subpart (at least one byte), as lossy decoding replaces it.
[[nodiscard]] Utf8Char decode_utf8_at(std::string_view text, std::size_t at);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

} // namespace vantelo::platform
