/*
 * Trims, blank-tests and splits UTF-8 text on Unicode White_Space, one decoded character at a
 * time. The forward walk uses the platform decoder directly. The backward walk from the end relies
 * on decode_before to find each character's first byte. An invalid byte stops a trim and counts as
 * part of a piece when splitting.
 */
#include "core/unicode_text.hpp"

#include <cstddef>
#include <cstdint>

namespace vantelo::core {
namespace {

// The start of the character that ends just before `end`, when it is a valid
// one; otherwise the byte before `end` on its own.
platform::Utf8Char decode_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  // Backs up over continuation bytes (top bits 10) to a candidate lead byte at most 4 bytes before
  // end, never past the start of the text.
  while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const platform::Utf8Char decoded = platform::decode_utf8_at(text, start);
  // The character must end exactly at end. For bytes C3 A9 A9 with end 3, the walk reaches the C3
  // at 0, which decodes as a 2-byte character ending at 2, so the last byte comes back alone and
  // invalid.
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
    const platform::Utf8Char decoded = platform::decode_utf8_at(text, begin);
    if (!decoded.valid || !is_unicode_white_space(decoded.code_point)) {
      break;
    }
    begin += decoded.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const platform::Utf8Char decoded = decode_before(text, end);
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
    const platform::Utf8Char decoded = platform::decode_utf8_at(text, at);
    // An invalid byte is never space, so it starts or extends a piece.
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

} // namespace vantelo::core
