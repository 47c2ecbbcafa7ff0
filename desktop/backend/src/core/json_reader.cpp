/*
 * Parses JSON text one value at a time for typed readers. A caller asks for a string, bool,
 * number, variant or container, and each read skips whitespace, checks the character under the
 * single cursor m_index, then consumes the value or names what it found instead. Errors are text
 * with a line and column derived from the cursor. Numbers are scanned once into a token, kept as
 * exact 64-bit integers where they fit and converted to double otherwise; skipped values are
 * checked but never built. Callers walk objects and arrays through next_key, next_element and the
 * end calls, and next_member keeps the comma rules.
 */
#include "core/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/json_writer.hpp"
#include "core/unicode_text.hpp"
#include "platform/hex_digit.hpp"

namespace vantelo::core::json {
namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Picks 1 to 4 UTF-8 bytes by range; for example U+00E9 is below 0x800, so it becomes 0xC0|0x03 =
// 0xC3 then 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The power of ten of the first significant digit of a checked number token,
// or nothing for a zero; saturated far beyond any double's range.
std::optional<long long> decimal_magnitude(std::string_view token) {
  // Exponent digits are clamped here so that multiplying by ten cannot overflow long long; any
  // power this large already means overflow or underflow.
  constexpr long long far = 1'000'000'000'000;
  std::size_t i = token.front() == '-' ? 1 : 0;
  const std::size_t integer_start = i;
  while (i < token.size() && is_digit(token[i])) {
    ++i;
  }
  std::optional<long long> first;
  // The first nonzero integer digit sets the power: for "123e5" the integer digits end at index 3
  // and '1' sits at index 0, giving 3-0-1 = 2.
  for (std::size_t k = integer_start; k < i && !first; ++k) {
    if (token[k] != '0') {
      first = static_cast<long long>(i - k) - 1;
    }
  }
  if (i < token.size() && token[i] == '.') {
    const std::size_t fraction_start = ++i;
    for (; i < token.size() && is_digit(token[i]); ++i) {
      // Only reached when every integer digit is zero: in "0.004" the '4' is the third fraction
      // digit, so the power is -3.
      if (!first && token[i] != '0') {
        first = -static_cast<long long>(i - fraction_start + 1);
      }
    }
  }
  if (!first) {
    return std::nullopt;
  }
  long long exponent = 0;
  if (i < token.size()) {  // 'e' or 'E'
    ++i;
    const bool negative = token[i] == '-';
    if (token[i] == '-' || token[i] == '+') {
      ++i;
    }
    for (; i < token.size(); ++i) {
      exponent = std::min(far, exponent * 10 + (token[i] - '0'));
    }
    exponent = negative ? -exponent : exponent;
  }
  // For "123e5" this gives 2 + 5 = 7, the power of 1.23e7.
  return *first + exponent;
}

// Converts a number token the tokenizer has checked. Out of range is an
// overflow (nothing) or an underflow, which reads as zero.
std::optional<double> convert_double(std::string_view token) {
  double value = 0;
  // from_chars reports result_out_of_range both for values too large and for values too small, so
  // the magnitude decides which one happened.
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec == std::errc()) {
    return value;
  }
  const auto magnitude = decimal_magnitude(token);
  // A positive power means too large; "1e-400" gives a power of -400 and is an underflow, as is a
  // token whose digits are all zero.
  if (magnitude && *magnitude > 0) {
    return std::nullopt;
  }
  // The sign survives the underflow, so "-1e-400" reads as negative zero.
  return token.front() == '-' ? -0.0 : 0.0;
}

} // namespace

// One converted number token: kind says which of the three value members holds it, and describe
// renders it for type and value errors.
struct TextReader::Number {
  enum class Kind { unsigned_integer, negative_integer, floating };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;

  [[nodiscard]] std::string describe() const {
    switch (kind) {
    case Kind::unsigned_integer:
      return "integer `" + std::to_string(unsigned_value) + "`";
    case Kind::negative_integer:
      return "integer `" + std::to_string(signed_value) + "`";
    case Kind::floating:
      break;
    }
    return "floating point `" + format_double(float_value) + "`";
  }
};

std::string TextReader::position_suffix(std::size_t index) const {
  const std::string_view before = m_text.substr(0, index);
  const std::size_t last_line_feed = before.rfind('\n');
  const std::size_t line_start = last_line_feed == std::string_view::npos ? 0 : last_line_feed + 1;
  std::size_t line = 1;
  for (std::size_t i = 0; i < line_start; ++i) {
    line += m_text[i] == '\n' ? 1 : 0;
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
}

std::string TextReader::error(std::string_view message) const {
  return std::string(message) + position_suffix(m_index);
}

// Reports the position one past the cursor, capped at the end of the text; used for errors found
// while looking at the character under the cursor without consuming it.
std::string TextReader::peek_error(std::string_view message) const {
  return std::string(message) + position_suffix(std::min(m_index + 1, m_text.size()));
}

// Leaves m_index on the returned character without consuming it; at the end of the text it returns
// nothing with m_index equal to the size.
std::optional<char> TextReader::peek_non_whitespace() {
  while (m_index < m_text.size() && is_whitespace(m_text[m_index])) {
    ++m_index;
  }
  if (m_index == m_text.size()) {
    return std::nullopt;
  }
  return m_text[m_index];
}

// The cursor moves before each comparison, so a mismatch is reported just past the wrong
// character.
Result<void> TextReader::parse_literal(std::string_view rest) {
  for (const char wanted : rest) {
    if (m_index == m_text.size()) {
      return fail(error("EOF while parsing a value"));
    }
    if (m_text[m_index++] != wanted) {
      return fail(error("expected ident"));
    }
  }
  return {};
}

// Caller has seen 'n', 't' or 'f' under the cursor; the lead is consumed and picks which rest must
// follow.
Result<void> TextReader::parse_keyword() {
  const char lead = m_text[m_index++];
  return parse_literal(lead == 'n' ? "ull" : lead == 't' ? "rue" : "alse");
}

// What scan_number learns without converting: where the token starts, its sign, and the integer
// magnitude while it fits in 64 bits.
struct TextReader::NumberToken {
  std::size_t start = 0;
  bool negative = false;
  bool is_float = false;          // a fraction, an exponent, or too many digits for 64 bits
  std::uint64_t significand = 0;  // the integer's magnitude, when it is one
};

// Checks number syntax and advances past the token: a leading zero cannot be followed by a digit
// ("01" fails), and '.' and the exponent each need at least one digit after them.
Result<TextReader::NumberToken> TextReader::scan_number() {
  const std::size_t start = m_index;
  const std::size_t size = m_text.size();
  const bool negative = m_text[m_index] == '-';
  if (negative) {
    ++m_index;
  }
  if (m_index == size) {
    return fail(error("EOF while parsing a value"));
  }
  const char lead = m_text[m_index++];
  std::uint64_t significand = 0;
  bool overflow = false;
  if (lead == '0') {
    if (m_index < size && is_digit(m_text[m_index])) {
      return fail(peek_error("invalid number"));
    }
  } else if (is_digit(lead)) {
    significand = static_cast<std::uint64_t>(lead - '0');
    while (m_index < size && is_digit(m_text[m_index])) {
      const auto digit = static_cast<std::uint64_t>(m_text[m_index] - '0');
      // significand*10+digit exceeds 2^64-1 exactly when significand > (max-digit)/10, so the test
      // comes before the multiply; once it trips, later digits are still scanned but no longer
      // added.
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        overflow = true;
      } else if (!overflow) {
        significand = significand * 10 + digit;
      }
      ++m_index;
    }
  } else {
    return fail(error("invalid number"));
  }

  // An integer too long for 64 bits goes on to the double conversion, like a fraction.
  bool is_float = overflow;
  if (m_index < size && m_text[m_index] == '.') {
    ++m_index;
    is_float = true;
    if (m_index == size) {
      return fail(peek_error("EOF while parsing a value"));
    }
    if (!is_digit(m_text[m_index])) {
      return fail(peek_error("invalid number"));
    }
    while (m_index < size && is_digit(m_text[m_index])) {
      ++m_index;
    }
  }
  if (m_index < size && (m_text[m_index] == 'e' || m_text[m_index] == 'E')) {
    ++m_index;
    is_float = true;
    if (m_index < size && (m_text[m_index] == '+' || m_text[m_index] == '-')) {
      ++m_index;
    }
    if (m_index == size) {
      return fail(error("EOF while parsing a value"));
    }
    if (!is_digit(m_text[m_index++])) {
      return fail(error("invalid number"));
    }
    while (m_index < size && is_digit(m_text[m_index])) {
      ++m_index;
    }
  }

  return NumberToken{start, negative, is_float, significand};
}

// Non-negative integers stay exact in unsigned_value and negative ones down to -2^63 in
// signed_value; everything else is converted from the token's text.
Result<TextReader::Number> TextReader::parse_number() {
  auto token = scan_number();
  if (!token) {
    return fail(std::move(token.error()));
  }
  const auto [start, negative, is_float, significand] = *token;
  Number number;
  if (!is_float) {
    if (!negative) {
      number.kind = Number::Kind::unsigned_integer;
      number.unsigned_value = significand;
      return number;
    }
    // "-9223372036854775808" has magnitude 2^63, which cannot be negated as a signed value, so it
    // takes int64's minimum directly.
    constexpr std::uint64_t most_negative = std::uint64_t{1} << 63;
    if (significand != 0 && significand <= most_negative) {
      number.kind = Number::Kind::negative_integer;
      number.signed_value = significand == most_negative ? std::numeric_limits<std::int64_t>::min()
                                                         : -static_cast<std::int64_t>(significand);
      return number;
    }
    // -0 and integers below the 64-bit range are floating point.
  }
  // The text is converted again, not the significand, so fractions, exponents and over-long
  // integers are all counted.
  const auto value = convert_double(m_text.substr(start, m_index - start));
  if (!value) {
    return fail(error("number out of range"));
  }
  number.kind = Number::Kind::floating;
  number.float_value = *value;
  return number;
}

// Reads four hex digits as one UTF-16 unit. With fewer than four bytes left the cursor jumps to
// the end, so the error points at the end of the text; otherwise all four are consumed before a
// bad digit is reported.
Result<std::uint16_t> TextReader::parse_hex4() {
  if (m_text.size() - m_index < 4) {
    m_index = m_text.size();
    return fail(error("EOF while parsing a string"));
  }
  int value = 0;
  bool valid = true;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = platform::hex_digit_value(m_text[m_index + i]);
    valid = valid && digit >= 0;
    value = value * 16 + (digit < 0 ? 0 : digit);
  }
  m_index += 4;
  if (!valid) {
    return fail(error("invalid escape"));
  }
  return static_cast<std::uint16_t>(value);
}

// With keep false only the four digits are checked, and surrogate pairing is not enforced.
Result<void> TextReader::parse_unicode_escape(std::string& out, bool keep) {
  auto first = parse_hex4();
  if (!first) {
    return fail(std::move(first.error()));
  }
  const std::uint16_t unit = *first;
  if (!keep) {
    return {};  // a skipped string is only checked for its syntax
  }
  // A unit from DC00 to DFFF cannot start a pair.
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    return fail(error("lone leading surrogate in hex escape"));
  }
  if (unit < 0xD800 || unit > 0xDBFF) {
    append_utf8(out, unit);
    return {};
  }
  for (const char wanted : {'\\', 'u'}) {
    if (m_index == m_text.size()) {
      return fail(error("EOF while parsing a string"));
    }
    if (m_text[m_index++] != wanted) {
      return fail(error("unexpected end of hex escape"));
    }
  }
  auto second = parse_hex4();
  if (!second) {
    return fail(std::move(second.error()));
  }
  if (*second < 0xDC00 || *second > 0xDFFF) {
    return fail(error("lone leading surrogate in hex escape"));
  }
  append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (*second - 0xDC00));
  return {};
}

// Precondition: the opening quote is already consumed. Plain bytes are taken as whole runs, each
// checked as valid UTF-8 and appended in one step; a run ends at a quote, a backslash or a byte
// below 0x20. Multi-byte characters cannot be split across runs, because all their bytes are 0x80
// or above.
Result<std::string> TextReader::parse_string_body(bool keep) {
  std::string out;
  const std::size_t size = m_text.size();
  for (;;) {
    const std::size_t run_start = m_index;
    while (m_index < size) {
      const auto byte = static_cast<unsigned char>(m_text[m_index]);
      if (byte == '"' || byte == '\\' || byte < 0x20) {
        break;
      }
      ++m_index;
    }
    const std::string_view run = m_text.substr(run_start, m_index - run_start);
    if (!is_valid_utf8(run)) {
      return fail(error("invalid unicode code point"));
    }
    if (keep) {
      out.append(run);
    }
    if (m_index == size) {
      return fail(error("EOF while parsing a string"));
    }
    const char c = m_text[m_index++];
    if (c == '"') {
      return out;
    }
    if (c != '\\') {
      return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (m_index == size) {
      return fail(error("EOF while parsing a string"));
    }
    const char escape = m_text[m_index++];
    switch (escape) {
    case '"':
    case '\\':
    case '/':
      out.push_back(escape);
      break;
    case 'b':
      out.push_back('\b');
      break;
    case 'f':
      out.push_back('\f');
      break;
    case 'n':
      out.push_back('\n');
      break;
    case 'r':
      out.push_back('\r');
      break;
    case 't':
      out.push_back('\t');
      break;
    case 'u':
      if (auto escaped = parse_unicode_escape(out, keep); !escaped) {
        return fail(std::move(escaped.error()));
      }
      break;
    default:
      return fail(error("invalid escape"));
    }
  }
}

// Builds "invalid type: X, expected Y" by parsing the value under the cursor to name it; if that
// value is itself malformed, its syntax error is returned instead. The position falls after a
// scalar but on the bracket of a container, which is not entered.
std::string TextReader::invalid_type(std::string_view expected) {
  std::string found;
  const char next = m_text[m_index];
  switch (next) {
  case 'n':
  case 't':
  case 'f':
    if (auto literal = parse_keyword(); !literal) {
      return literal.error();
    }
    found = next == 'n' ? "null" : next == 't' ? "boolean `true`" : "boolean `false`";
    break;
  case '"': {
    ++m_index;
    auto text = parse_string_body(true);
    if (!text) {
      return text.error();
    }
    found = "string " + detail::quote_for_message(*text);
    break;
  }
  case '[':
    found = "sequence";
    break;
  case '{':
    found = "map";
    break;
  default:
    if (next == '-' || is_digit(next)) {
      auto number = parse_number();
      if (!number) {
        return number.error();
      }
      found = number->describe();
      break;
    }
    return peek_error("expected value");
  }
  return error("invalid type: " + found + ", expected " + std::string(expected));
}

// Each read_ method has the same shape: an error at the end of the text, a type error through
// invalid_type for the wrong lead character, or else the parsed value.
Result<std::string> TextReader::read_string(std::string_view expected) {
  const auto next = peek_non_whitespace();
  if (!next) {
    return fail(peek_error("EOF while parsing a value"));
  }
  if (*next != '"') {
    return fail(invalid_type(expected));
  }
  ++m_index;
  return parse_string_body(true);
}

Result<bool> TextReader::read_bool(std::string_view expected) {
  const auto next = peek_non_whitespace();
  if (!next) {
    return fail(peek_error("EOF while parsing a value"));
  }
  if (*next != 't' && *next != 'f') {
    return fail(invalid_type(expected));
  }
  if (auto literal = parse_keyword(); !literal) {
    return fail(std::move(literal.error()));
  }
  return *next == 't';
}

Result<TextReader::Number> TextReader::read_number(std::string_view expected) {
  const auto next = peek_non_whitespace();
  if (!next) {
    return fail(peek_error("EOF while parsing a value"));
  }
  if (*next != '-' && !is_digit(*next)) {
    return fail(invalid_type(expected));
  }
  return parse_number();
}

// A negative integer, or one above max, is an invalid value; a floating number, including -0 and
// integers beyond 64 bits, is an invalid type. For example, 4294967296 read as u32 falls through
// to invalid value.
template <class Unsigned>
Result<Unsigned> TextReader::read_unsigned(std::string_view name, std::uint64_t max) {
  auto number = read_number(name);
  if (!number) {
    return fail(std::move(number.error()));
  }
  switch (number->kind) {
  case Number::Kind::unsigned_integer:
    if (number->unsigned_value <= max) {
      return static_cast<Unsigned>(number->unsigned_value);
    }
    [[fallthrough]];
  case Number::Kind::negative_integer:
    return fail(error("invalid value: " + number->describe() + ", expected " + std::string(name)));
  case Number::Kind::floating:
    break;
  }
  return fail(error("invalid type: " + number->describe() + ", expected " + std::string(name)));
}

Result<std::uint32_t> TextReader::read_u32() {
  return read_unsigned<std::uint32_t>("u32", std::numeric_limits<std::uint32_t>::max());
}

Result<std::uint64_t> TextReader::read_u64() {
  return read_unsigned<std::uint64_t>("u64", std::numeric_limits<std::uint64_t>::max());
}

// Every kind of number is accepted; integers are widened to double, so magnitudes above 2^53 may
// round.
Result<double> TextReader::read_f64() {
  auto number = read_number("f64");
  if (!number) {
    return fail(std::move(number.error()));
  }
  switch (number->kind) {
  case Number::Kind::unsigned_integer:
    return static_cast<double>(number->unsigned_value);
  case Number::Kind::negative_integer:
    return static_cast<double>(number->signed_value);
  case Number::Kind::floating:
    break;
  }
  return number->float_value;
}

// Consumes null and returns true; otherwise, and at the end of the text, it returns false with the
// cursor left on the next value.
Result<bool> TextReader::read_null_if_present() {
  const auto next = peek_non_whitespace();
  if (!next || *next != 'n') {
    return false;
  }
  if (auto literal = parse_keyword(); !literal) {
    return fail(std::move(literal.error()));
  }
  return true;
}

// Accepts a unit variant written either as a bare string "name" or as a one-member object {"name":
// null}, and returns the position of name in names.
Result<std::size_t> TextReader::read_variant(std::span<const std::string_view> names) {
  const auto match = [&](const std::string& name) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        return i;
      }
    }
    return fail(error("unknown variant `" + name + "`, expected " + detail::list_variants(names)));
  };

  const auto next = peek_non_whitespace();
  if (!next) {
    return fail(peek_error("EOF while parsing a value"));
  }
  if (*next == '"') {
    ++m_index;
    auto name = parse_string_body(true);
    if (!name) {
      return fail(std::move(name.error()));
    }
    return match(*name);
  }
  if (*next != '{') {
    return fail(peek_error("expected value"));
  }
  ++m_index;
  auto name = read_string("variant identifier");
  if (!name) {
    return fail(std::move(name.error()));
  }
  auto index = match(*name);
  if (!index) {
    return index;
  }
  if (auto colon = read_colon(); !colon) {
    return fail(std::move(colon.error()));
  }
  const auto value = peek_non_whitespace();
  if (!value) {
    return fail(peek_error("EOF while parsing a value"));
  }
  if (*value != 'n') {
    return fail(invalid_type("unit"));
  }
  if (auto literal = parse_keyword(); !literal) {
    return fail(std::move(literal.error()));
  }
  const auto closing = peek_non_whitespace();
  if (!closing) {
    return fail(error("EOF while parsing an object"));
  }
  if (*closing != '}') {
    return fail(error("expected value"));
  }
  ++m_index;
  return index;
}

// Walks one value of any depth with an explicit stack instead of recursion. For [1,{"a":2}]: '['
// opens, 1 is scanned, the comma continues, '{' opens and its key and colon are read, 2 is
// scanned, then '}' and ']' close in the inner loop, and the empty stack ends the walk.
Result<void> TextReader::skip_value() {
  // The open containers, innermost last; nothing is built.
  std::vector<char> open;
  const auto closing_of = [](char bracket) { return bracket == '[' ? ']' : '}'; };
  const auto eof_inside = [&] {
    return fail(peek_error(open.back() == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
  };
  const auto read_key = [&]() -> Result<void> {
    const auto next = peek_non_whitespace();
    if (!next) {
      return fail(peek_error("EOF while parsing an object"));
    }
    if (*next != '"') {
      return fail(peek_error("key must be a string"));
    }
    ++m_index;
    if (auto key = parse_string_body(false); !key) {
      return fail(std::move(key.error()));
    }
    return read_colon();
  };

  for (;;) {
    const auto next = peek_non_whitespace();
    if (!next) {
      return fail(peek_error("EOF while parsing a value"));
    }
    bool opened = false;
    switch (*next) {
    case 'n':
    case 't':
    case 'f':
      if (auto literal = parse_keyword(); !literal) {
        return literal;
      }
      break;
    case '"':
      ++m_index;
      if (auto text = parse_string_body(false); !text) {
        return fail(std::move(text.error()));
      }
      break;
    case '[':
    case '{':
      ++m_index;
      open.push_back(*next);
      opened = true;
      break;
    default:
      if (*next == '-' || is_digit(*next)) {
        // Checked, never converted: a number of any size may be skipped.
        if (auto number = scan_number(); !number) {
          return fail(std::move(number.error()));
        }
        break;
      }
      return fail(peek_error("expected value"));
    }

    // A container just opened either closes at once, being empty, or loops back for its first
    // value; for an object, its first key and colon are read first.
    if (opened) {
      const auto inner = peek_non_whitespace();
      if (!inner) {
        return eof_inside();
      }
      if (*inner != closing_of(open.back())) {
        if (open.back() == '{') {
          if (auto key = read_key(); !key) {
            return key;
          }
        }
        continue;  // the first element or member value
      }
      ++m_index;
      open.pop_back();
    }

    // After a complete value: close containers until one continues.
    for (;;) {
      if (open.empty()) {
        return {};
      }
      const auto after = peek_non_whitespace();
      if (!after) {
        return eof_inside();
      }
      // Inside an object, a comma must be followed by a key and colon before the next value.
      if (*after == ',') {
        ++m_index;
        if (open.back() == '{') {
          if (auto key = read_key(); !key) {
            return key;
          }
        }
        break;
      }
      if (*after != closing_of(open.back())) {
        return fail(peek_error(open.back() == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      }
      ++m_index;
      open.pop_back();
    }
  }
}

// Called after the top-level value: anything but whitespace left over is an error.
Result<void> TextReader::finish() {
  if (peek_non_whitespace()) {
    return fail(peek_error("trailing characters"));
  }
  return {};
}

// A record may be written as an object of named fields or as an array of its fields in order; the
// caller learns which one it got.
Result<TextReader::Container> TextReader::begin_record(std::string_view expected) {
  const auto next = peek_non_whitespace();
  if (!next) {
    return fail(peek_error("EOF while parsing a value"));
  }
  if (*next == '{' || *next == '[') {
    ++m_index;
    return *next == '{' ? Container::object : Container::array;
  }
  return fail(invalid_type(expected));
}

Result<void> TextReader::begin_array(std::string_view expected) {
  const auto next = peek_non_whitespace();
  if (!next) {
    return fail(peek_error("EOF while parsing a value"));
  }
  if (*next != '[') {
    return fail(invalid_type(expected));
  }
  ++m_index;
  return {};
}

// first stays true until the first member is seen; after that each member needs a leading comma.
// Returns nothing at the closing bracket, and otherwise the member's first character, which is not
// consumed. "[1 2]" fails with expected `,` or `]`, and "[1,]" fails with trailing comma.
Result<std::optional<char>> TextReader::next_member(bool& first, char closing) {
  auto next = peek_non_whitespace();
  if (!next) {
    return fail(peek_error(closing == '}' ? "EOF while parsing an object" : "EOF while parsing a list"));
  }
  if (*next == closing) {
    return std::optional<char>();
  }
  if (*next == ',' && !first) {
    ++m_index;
    next = peek_non_whitespace();
    if (!next) {
      return fail(peek_error("EOF while parsing a value"));
    }
  } else if (first) {
    first = false;
  } else {
    return fail(peek_error(closing == '}' ? "expected `,` or `}`" : "expected `,` or `]`"));
  }
  if (*next == closing) {
    return fail(peek_error("trailing comma"));
  }
  return next;
}

// Returns nothing at '}', or the decoded key with the cursor just past its closing quote; the
// caller then reads the colon.
Result<std::optional<std::string>> TextReader::next_key(bool& first) {
  const auto next = next_member(first, '}');
  if (!next) {
    return fail(std::move(next.error()));
  }
  if (!*next) {
    return std::optional<std::string>();
  }
  if (**next != '"') {
    return fail(peek_error("key must be a string"));
  }
  ++m_index;
  auto key = parse_string_body(true);
  if (!key) {
    return fail(std::move(key.error()));
  }
  return std::optional<std::string>(std::move(*key));
}

Result<void> TextReader::read_colon() {
  const auto next = peek_non_whitespace();
  if (!next) {
    return fail(peek_error("EOF while parsing an object"));
  }
  if (*next != ':') {
    return fail(peek_error("expected `:`"));
  }
  ++m_index;
  return {};
}

Result<bool> TextReader::next_element(bool& first) {
  auto next = next_member(first, ']');
  if (!next) {
    return fail(std::move(next.error()));
  }
  return next->has_value();
}

// Consumes a '}' only if it comes next; any other character is left for the caller.
void TextReader::end_object() {
  if (peek_non_whitespace() == '}') {
    ++m_index;
  }
}

// Used after an array's expected elements: ']' ends it, a comma followed by ']' is a trailing
// comma, and any further element is reported as trailing characters.
Result<void> TextReader::end_array() {
  const auto next = peek_non_whitespace();
  if (!next) {
    return fail(peek_error("EOF while parsing a list"));
  }
  if (*next == ']') {
    ++m_index;
    return {};
  }
  if (*next == ',') {
    ++m_index;
    if (peek_non_whitespace() == ']') {
      return fail(peek_error("trailing comma"));
    }
  }
  return fail(peek_error("trailing characters"));
}

// Overloads chosen by the type of the destination, each passing the matching read_ result to
// store.
Result<void> read_value(TextReader& reader, std::string& value) {
  return store(reader.read_string(), value);
}

Result<void> read_value(TextReader& reader, bool& value) {
  return store(reader.read_bool(), value);
}

Result<void> read_value(TextReader& reader, std::uint32_t& value) {
  return store(reader.read_u32(), value);
}

Result<void> read_value(TextReader& reader, std::uint64_t& value) {
  return store(reader.read_u64(), value);
}

Result<void> read_value(TextReader& reader, double& value) {
  return store(reader.read_f64(), value);
}

namespace detail {

std::string quote_for_message(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '"':
      out.append("\\\"");
      break;
    case '\\':
      out.append("\\\\");
      break;
    case '\n':
      out.append("\\n");
      break;
    case '\r':
      out.append("\\r");
      break;
    case '\t':
      out.append("\\t");
      break;
    case '\0':
      out.append("\\0");
      break;
    default:
      if (byte < 0x20 || byte == 0x7F) {
        out.append("\\u{");
        if (byte >= 0x10) {
          out.push_back(platform::hex_digits[byte >> 4]);
        }
        out.push_back(platform::hex_digits[byte & 0x0F]);
        out.push_back('}');
      } else {
        out.push_back(c);
      }
    }
  }
  out.push_back('"');
  return out;
}

// One name gives `a`, two give `a` or `b`, and more give one of `a`, `b`, `c`; with no names the
// result is just "one of ".
std::string list_variants(std::span<const std::string_view> names) {
  if (names.size() == 1) {
    return "`" + std::string(names[0]) + "`";
  }
  if (names.size() == 2) {
    return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  }
  std::string listed = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    listed += (i == 0 ? "`" : ", `") + std::string(names[i]) + "`";
  }
  return listed;
}

// Moving past the whitespace makes the reported position that of the next non-whitespace
// character.
std::string duplicate_field(TextReader& reader, std::string_view key) {
  // The reader has stopped after the key and the whitespace behind it.
  static_cast<void>(reader.peek_non_whitespace());
  return reader.error("duplicate field `" + std::string(key) + "`");
}

std::string missing_field(const TextReader& reader, std::string_view key) {
  return reader.error("missing field `" + std::string(key) + "`");
}

// Reports, at the cursor, the element count found against the field count the struct expects.
std::string invalid_length(const TextReader& reader, std::size_t length, std::string_view name, std::size_t fields) {
  return reader.error("invalid length " + std::to_string(length) + ", expected struct " + std::string(name) + " with " +
                      std::to_string(fields) + " elements");
}

} // namespace detail
} // namespace vantelo::core::json
