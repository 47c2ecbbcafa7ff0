#pragma once

#include <string_view>

namespace vantelo::platform {

// The digits this system writes, lower case, indexed by their value.
inline constexpr std::string_view hex_digits = "0123456789abcdef";

// The value of one hexadecimal digit of either case, or -1 for any other byte.
[[nodiscard]] constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

} // namespace vantelo::platform
