#include "platform/ascii_json.hpp"

#include "platform/hex_digit.hpp"
#include "platform/utf8.hpp"

namespace vantelo::platform {
namespace {

void append_unit(std::string& out, char32_t unit) {
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.push_back(hex_digits[(unit >> shift) & 0x0F]);
  }
}

} // namespace

bool is_ascii(std::string_view bytes) {
  // The OR of every byte has bit 7 set exactly when some byte is 0x80 or above.
  unsigned char seen = 0;
  for (const char c : bytes) {
    seen |= static_cast<unsigned char>(c);
  }
  return seen < 0x80;
}

void write_ascii_json(std::string& out, std::string_view json_text) {
  out.clear();
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < json_text.size();) {
    if (static_cast<unsigned char>(json_text[i]) < 0x80) {
      ++i;
      continue;
    }
    out.append(json_text.substr(plain_from, i - plain_from));
    const Utf8Char c = decode_utf8_at(json_text, i);
    const char32_t code_point = c.valid ? c.code_point : U'\uFFFD';
    // Above U+FFFF a surrogate pair is needed: U+1F600 leaves offset 0xF600, giving units 0xD83D
    // and 0xDE00.
    if (code_point > 0xFFFF) {
      const char32_t offset = code_point - 0x10000;
      append_unit(out, 0xD800 + (offset >> 10));
      append_unit(out, 0xDC00 + (offset & 0x3FF));
    } else {
      append_unit(out, code_point);
    }
    i += c.length;
    plain_from = i;
  }
  out.append(json_text.substr(plain_from));
}

} // namespace vantelo::platform
