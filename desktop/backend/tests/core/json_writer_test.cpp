/*
 * Tests the JSON writer: string escaping, shortest round-trip formatting of doubles checked
 * against TextReader::read_f64, reuse of a caller's buffer, and the pretty layout built by paired
 * begin and end calls with a key before each object member.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"

namespace {

using namespace vantelo::core::json;

TEST(JsonWriter, EscapesOnlyWhatJsonNeeds) {
  using namespace std::string_literals;
  std::string out;
  // The string literal suffix keeps the embedded NUL in the input.
  append_string(out, "q\" r\\ /\x7F \b\t\n\f\r \x01\x1F\0 caf\xC3\xA9"s);
  EXPECT_EQ(out, "\"q\\\" r\\\\ /\x7F \\b\\t\\n\\f\\r \\u0001\\u001f\\u0000 caf\xC3\xA9\"");
}

TEST(JsonWriter, DoublesAreShortestAndReadBackEqual) {
  // Integral values get ".0". 1e15 is written in full, while 1e16 and 1e21 switch to exponent
  // form. 0.0001 stays plain, while 1e-7 uses an exponent. The extremes print their shortest
  // round-trip digits.
  const std::vector<std::pair<double, std::string>> cases = {
      {1.5, "1.5"},         {4.0, "4.0"},          {-0.0, "-0.0"},           {0.1, "0.1"},
      {1800.0, "1800.0"},   {0.0001, "0.0001"},    {1e-7, "1e-7"},           {1e21, "1e21"},
      {1e16, "1e16"},       {1e15, "1000000000000000.0"}, {1.234e-30, "1.234e-30"}, {123456.789, "123456.789"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_double(value), text);
    TextReader reader(text);
    auto back = reader.read_f64();
    ASSERT_TRUE(back) << text;
    // Checking the sign bit separately is needed because -0.0 compares equal to 0.0.
    EXPECT_EQ(std::signbit(*back), std::signbit(value));
    EXPECT_EQ(*back, value) << text;
  }
  JsonWriter out;
  out.begin_array();
  // Infinity and NaN have no JSON form and are written as null.
  out.number(std::numeric_limits<double>::infinity());
  out.number(std::nan(""));
  out.number(2.5);
  out.end_array();
  EXPECT_EQ(out.take(), "[null,null,2.5]");
}

TEST(JsonWriter, AKeptBufferHoldsOnlyTheNewTextAndKeepsItsRoom) {
  std::string buffer = "[\"a much longer text from the last time\"]";
  const std::size_t room = buffer.capacity();
  // The writer writes into the given string in place, discarding its old contents.
  JsonWriter out(buffer, JsonWriter::Layout::pretty);
  out.begin_array();
  out.boolean(true);
  out.end_array();
  EXPECT_EQ(out.text(), "[\n  true\n]");
  EXPECT_EQ(buffer, "[\n  true\n]");
  // The buffer's capacity is not shrunk, so reusing it avoids growing it again.
  EXPECT_GE(buffer.capacity(), room);
}

TEST(JsonWriter, PrettyLayoutNestsByTwoSpaces) {
  // Pretty layout puts each element on its own line, indents two spaces per level, and puts ": "
  // after a key. Empty containers stay on one line as [] and {}.
  JsonWriter out(JsonWriter::Layout::pretty);
  out.begin_object();
  out.key("a");
  out.unsigned_integer(18446744073709551615ULL);
  out.key("empty_list");
  out.begin_array();
  out.end_array();
  out.key("empty_map");
  out.begin_object();
  out.end_object();
  out.key("list");
  out.begin_array();
  out.begin_object();
  out.key("b");
  out.boolean(false);
  out.end_object();
  out.signed_integer(-3);
  out.end_array();
  out.end_object();
  EXPECT_EQ(out.take(),
            "{\n"
            "  \"a\": 18446744073709551615,\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {},\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"b\": false\n"
            "    },\n"
            "    -3\n"
            "  ]\n"
            "}");
}

} // namespace
