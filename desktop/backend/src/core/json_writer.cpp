/*
 * Builds JSON text one call at a time: callers open and close objects and arrays, write a key
 * before each member, and write scalars. The writer inserts the commas and colons, and in the
 * pretty layout also newlines indented two spaces per open container. A stack of flags records
 * whether each open container already has an item, and m_after_key marks that the next value
 * belongs to the key just written. Each close needs a matching earlier open, since close reads and
 * pops the stack top.
 */
#include "core/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/hex_digit.hpp"

namespace vantelo::core::json {

// m_out refers to the writer's own string here; take() moves the text out.
JsonWriter::JsonWriter(Layout layout) : m_layout(layout), m_out(m_own) { m_out.reserve(128); }

// The caller's buffer is cleared first, so earlier contents never precede the document.
JsonWriter::JsonWriter(std::string& buffer, Layout layout) : m_layout(layout), m_out(buffer) { m_out.clear(); }

void JsonWriter::new_line() {
  m_out.push_back('\n');
  // Indentation is two spaces per open container, so members of a top-level object get two spaces.
  m_out.append(m_container_has_items.size() * 2, ' ');
}

// Runs before every key, value or container. After a key, the value follows the colon directly. At
// top level nothing is inserted. Otherwise every item but the first is preceded by a comma.
void JsonWriter::begin_value() {
  if (m_after_key) {
    m_after_key = false;
    return;
  }
  if (m_container_has_items.empty()) {
    return;
  }
  if (m_container_has_items.back()) {
    m_out.push_back(',');
  }
  m_container_has_items.back() = true;
  if (m_layout == Layout::pretty) {
    new_line();
  }
}

void JsonWriter::open(char bracket) {
  begin_value();
  m_out.push_back(bracket);
  m_container_has_items.push_back(false);
}

void JsonWriter::close(char bracket) {
  // The flag is popped before new_line, so the closing bracket sits at the parent's indentation.
  // An empty container stays on one line as "{}" or "[]", even in the pretty layout.
  const bool had_items = m_container_has_items.back();
  m_container_has_items.pop_back();
  if (had_items && m_layout == Layout::pretty) {
    new_line();
  }
  m_out.push_back(bracket);
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
  begin_value();
  append_string(m_out, name);
  m_out.append(m_layout == Layout::pretty ? ": " : ":");
  // The key already counted as the container's item, so the value that follows gets no comma or
  // newline.
  m_after_key = true;
}

void JsonWriter::string(std::string_view text) {
  begin_value();
  append_string(m_out, text);
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  begin_value();
  // 24 bytes hold the 20 digits of the largest uint64 and the sign plus 19 digits of the smallest
  // int64.
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  m_out.append(digits.data(), end);
}

void JsonWriter::signed_integer(std::int64_t value) {
  begin_value();
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  m_out.append(digits.data(), end);
}

void JsonWriter::number(double value) {
  begin_value();
  // NaN and the infinities have no JSON form and are written as null.
  if (!std::isfinite(value)) {
    m_out.append("null");
    return;
  }
  m_out.append(format_double(value));
}

void JsonWriter::boolean(bool value) {
  begin_value();
  m_out.append(value ? "true" : "false");
}

void JsonWriter::null() {
  begin_value();
  m_out.append("null");
}

std::string JsonWriter::take() { return std::move(m_out); }

namespace {

// The bytes a JSON string cannot hold as they are. A table, so the scan over a
// long transcript is one load and test per byte.
constexpr std::array<bool, 256> escaped_bytes = [] {
  std::array<bool, 256> table{};
  // Control bytes 0x00–0x1F, the quote and the backslash; every byte from 0x80 up is copied as is,
  // so UTF-8 passes through unchanged.
  for (int byte = 0; byte < 0x20; ++byte) {
    table[static_cast<std::size_t>(byte)] = true;
  }
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

} // namespace

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!escaped_bytes[byte]) {
      continue;
    }
    // Each run of plain bytes is appended in one piece before an escape, and the final run after
    // the loop.
    out.append(text.substr(plain_from, i - plain_from));
    plain_from = i + 1;
    switch (byte) {
    case '"':
      out.append("\\\"");
      break;
    case '\\':
      out.append("\\\\");
      break;
    case '\b':
      out.append("\\b");
      break;
    case '\t':
      out.append("\\t");
      break;
    case '\n':
      out.append("\\n");
      break;
    case '\f':
      out.append("\\f");
      break;
    case '\r':
      out.append("\\r");
      break;
    default:
      out.append("\\u00");
      out.push_back(platform::hex_digits[byte >> 4]);
      out.push_back(platform::hex_digits[byte & 0x0F]);
    }
  }
  out.append(text.substr(plain_from));
  out.push_back('"');
}

std::string format_double(double value) {
  // std::to_chars in scientific form gives the shortest digits that round-trip;
  // they are then laid out without changing a single digit.
  std::array<char, 32> buffer{};
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific).ptr;
  const std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  // to_chars writes the exponent with its sign, e.g. "1.5e+02", and atoi reads "+02" as 2.
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

  std::string result;
  if (!mantissa.empty() && mantissa.front() == '-') {
    result.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') {
      digits.push_back(c);
    }
  }
  const int length = static_cast<int>(digits.size());
  // Worked cases: 150.0 gives digits "15" and point 3 → "150.0"; 1.25 gives point 1 → "1.25";
  // 0.001 gives digits "1" and point -2 → "0.001"; 0.0 gives "0e+00" and point 1 → "0.0".
  const int point = exponent + 1;  // digits[0..point) is the integer part
  if (point >= length && point <= 16) {
    result.append(digits);
    result.append(static_cast<std::size_t>(point - length), '0');
    result.append(".0");
  } else if (point > 0 && point <= 16) {
    result.append(digits.substr(0, static_cast<std::size_t>(point)));
    result.push_back('.');
    result.append(digits.substr(static_cast<std::size_t>(point)));
  } else if (point > -5 && point <= 0) {
    result.append("0.");
    result.append(static_cast<std::size_t>(-point), '0');
    result.append(digits);
  } else {
    // Exponent form with no plus sign or padding, e.g. 1.5e20 (point 21) prints as "1.5e20" and
    // 2.5e-7 as "2.5e-7".
    result.push_back(digits[0]);
    if (length > 1) {
      result.push_back('.');
      result.append(digits.substr(1));
    }
    result.push_back('e');
    result.append(std::to_string(point - 1));
  }
  return result;
}

} // namespace vantelo::core::json
