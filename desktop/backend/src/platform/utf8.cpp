/*
 * Decodes UTF-8 one character at a time and rejects overlong forms, surrogates and values above
 * U+10FFFF. Both the validity check and the lossy decoder step through the text by the length each
 * decode reports.
 */
#include "platform/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vantelo::platform {

Utf8Char decode_utf8_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  char32_t value = 0;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, so they fall to the invalid branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // Narrowing the second byte's range rules out overlong three-byte forms after 0xE0 and
    // surrogates after 0xED.
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    // After 0xF0 the range rules out overlong forms, and after 0xF4 it rules out code points
    // beyond U+10FFFF.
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
      // Returning i as the length reports the bytes examined so far, at least the lead byte, as
      // the invalid subpart.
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

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    // A state file is nearly all ASCII: eight bytes at a time while none has
    // its high bit set.
    while (bytes.size() - at >= sizeof(std::uint64_t)) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes.data() + at, sizeof word);
      if ((word & 0x8080808080808080U) != 0) {
        break;
      }
      at += sizeof word;
    }
    if (at == bytes.size()) {
      break;
    }
    const Utf8Char decoded = decode_utf8_at(bytes, at);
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
    const Utf8Char decoded = decode_utf8_at(bytes, at);
    if (decoded.valid) {
      text.append(bytes.substr(at, decoded.length));
    } else {
      text.append("\xEF\xBF\xBD");
    }
    // An invalid subpart advances by its own length, so one replacement stands for it and scanning
    // resumes at the byte that broke it.
    at += decoded.length;
  }
  return text;
}

} // namespace vantelo::platform
