#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8.hpp"

namespace vantelo::core {

// The 25 code points of the Unicode White_Space property; every trim, blank
// test and white-space split of the system uses this set.
[[nodiscard]] bool is_unicode_white_space(char32_t code_point);

// The text without White_Space characters at either end. Bytes that are not
// valid UTF-8 count as ordinary characters.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);

// True when nothing is left after trimming.
[[nodiscard]] bool is_blank(std::string_view text);

// The runs of non-White_Space characters, in order; never an empty piece.
[[nodiscard]] std::vector<std::string_view> split_unicode_white_space(std::string_view text);

// UTF-8 checking and lossy decoding live in the platform layer, which serves
// the page files with them too.
using platform::decode_utf8_lossy;
using platform::is_valid_utf8;

} // namespace vantelo::core
