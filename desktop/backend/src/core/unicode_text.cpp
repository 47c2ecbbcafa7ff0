#include "core/unicode_text.hpp"

#include <cstddef>
#include <cstdint>

namespace vantelo::core {
namespace {

struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;  // bytes consumed: the character, or the invalid subpart
  bool valid = false;
};

// Decodes the character at `at`. An invalid sequence reports the length of its
// maximal subpart (at least one byte), as lossy decoding replaces it.
Decoded decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    return {0, 1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) {
      return {0, i, false};
    }
    const std::uint8_t next = byte(at + i);
    if (next < low || next > high) {
      return {0, i, false};
    }
    low = 0x80;
    high = 0xBF;
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length, true};
}

// The start of the character that ends just before `end`, when it is a valid
// one; otherwise the byte before `end` on its own.
Decoded decode_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const Decoded decoded = decode_at(text, start);
  if (decoded.valid && start + decoded.length == end) {
    return decoded;
  }
  return {0, 1, false};
}

} // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded decoded = decode_at(text, begin);
    if (!decoded.valid || !is_unicode_white_space(decoded.code_point)) {
      break;
    }
    begin += decoded.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const Decoded decoded = decode_before(text, end);
    if (!decoded.valid || !is_unicode_white_space(decoded.code_point)) {
      break;
    }
    end -= decoded.length;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

std::vector<std::string_view> split_unicode_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  std::size_t piece_start = 0;
  bool in_piece = false;
  while (at < text.size()) {
    const Decoded decoded = decode_at(text, at);
    const bool space = decoded.valid && is_unicode_white_space(decoded.code_point);
    if (space && in_piece) {
      pieces.push_back(text.substr(piece_start, at - piece_start));
      in_piece = false;
    } else if (!space && !in_piece) {
      piece_start = at;
      in_piece = true;
    }
    at += decoded.length;
  }
  if (in_piece) {
    pieces.push_back(text.substr(piece_start));
  }
  return pieces;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded decoded = decode_at(bytes, at);
    if (!decoded.valid) {
      return false;
    }
    at += decoded.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded decoded = decode_at(bytes, at);
    if (decoded.valid) {
      text.append(bytes.substr(at, decoded.length));
    } else {
      text.append("\xEF\xBF\xBD");
    }
    at += decoded.length;
  }
  return text;
}

} // namespace vantelo::core
