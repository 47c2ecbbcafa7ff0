/*
 * Tests the JSON reader. The reader fills a C++ record from text by way of a RecordDescription: a
 * name, a list of Field entries that bind JSON keys to members, and a Missing policy. A record may
 * come as an object keyed by name or as an array in field order. Every error ends with "at line L
 * column C". The tests trace that the column is the last character consumed on that line, and 0
 * when none was consumed. They also cover the lower-level TextReader calls for strings, numbers
 * and named variants, and the skipping of unknown keys.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_reader.hpp"

namespace {

using namespace vantelo::core::json;

// A reply-like record without defaults: required keys, one optional key.
struct Probe {
  std::string status;
  // Read as u32, so floats, negatives and values above 4294967295 are rejected.
  std::uint32_t rate = 0;
  // Read as f64, so an integer is accepted here.
  double seconds = 0;
  // The only field marked optional, so it may be absent or null even under Missing::fail.
  std::optional<std::string> device;
  // Each element is checked as u64, so a negative element fails.
  std::vector<std::uint64_t> frames;
};

// The order here is also the element order of the positional array form.
constexpr Field<Probe> probe_fields[] = {
    field<&Probe::status>("status"),
    field<&Probe::rate>("rate"),
    field<&Probe::seconds>("seconds"),
    field<&Probe::device>("device", Presence::optional),
    field<&Probe::frames>("frames"),
};
// Under fail, an absent required key or a short array is an error.
constexpr RecordDescription<Probe> strict_probe{"Probe", probe_fields, Missing::fail};
// Under take_defaults, absent keys keep whatever the starting record held.
constexpr RecordDescription<Probe> lenient_probe{"Probe", probe_fields, Missing::take_defaults};

// A successful read returns the marker "<read>", so an unexpected success shows up in the
// comparison.
std::string read_error(std::string_view text, const RecordDescription<Probe>& description = strict_probe) {
  auto read = read_document(text, description);
  return read ? std::string("<read>") : read.error();
}

struct ErrorCase {
  std::string text;
  std::string message;
};

// For "{\"status\" 1}" the error points at the 1 in column 11. For "{" the reader runs out after
// column 1. Leading bytes before the brace are not skipped, and a trailing comma is reported where
// it becomes certain.
TEST(JsonReader, SyntaxFailuresNameTheirPlace) {
  const std::vector<ErrorCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"status\"", "EOF while parsing an object at line 1 column 9"},
      {"{\"status\" 1}", "expected `:` at line 1 column 11"},
      {"{\"status\":\"ok\" \"rate\":1}", "expected `,` or `}` at line 1 column 16"},
      {"{\"status\":\"ok\",}", "trailing comma at line 1 column 16"},
      {"{status:1}", "key must be a string at line 1 column 2"},
      {"{\"status\":\"ok", "EOF while parsing a string at line 1 column 13"},
      {"{\"status\":\"a\\qb\"}", "invalid escape at line 1 column 14"},
      {"{\"status\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
      {"{\"status\":\"\\ud800x\"}", "unexpected end of hex escape at line 1 column 18"},
      {"{\"status\":\"\\udc00\"}", "lone leading surrogate in hex escape at line 1 column 17"},
      {"{\"status\":\"\\u12G4\"}", "invalid escape at line 1 column 17"},
      {"{\"rate\":01}", "invalid number at line 1 column 10"},
      {"{\"rate\":1.}", "invalid number at line 1 column 11"},
      {"{\"rate\":-x}", "invalid number at line 1 column 10"},
      {"{\"seconds\":1e999}", "number out of range at line 1 column 16"},
      {"{\"status\":nul}", "expected ident at line 1 column 14"},
      {"{\"status\":\"ok\",\"rate\":1,\"seconds\":1,\"frames\":[1 2]}", "expected `,` or `]` at line 1 column 49"},
      {"{\"status\":\"ok\",\"rate\":1,\"seconds\":1,\"frames\":[1,]}", "trailing comma at line 1 column 49"},
      {"{\"status\":\"ok\",\"rate\":1,\"seconds\":1,\"frames\":[]} x", "trailing characters at line 1 column 50"},
      {"{\n  \"status\": \"ok\",\n  \"rate\": true\n}", "invalid type: boolean `true`, expected u32 at line 3 column 14"},
  };
  // The input text is printed with a failure, so the failing case can be found.
  for (const auto& c : cases) {
    EXPECT_EQ(read_error(c.text), c.message) << c.text;
  }
}

// Type errors name the JSON kind found and the Rust-style kind expected, and report the column at
// the end of the offending value. A wrong kind gives "invalid type". A number of the right kind
// but out of range gives "invalid value". A float is rejected for u32 even when it is integral,
// and 1e3 is shown as `1000.0`.
TEST(JsonReader, ValueFailuresDescribeWhatWasFound) {
  const std::string rest = ",\"seconds\":1,\"frames\":[]}";
  const std::vector<ErrorCase> cases = {
      {"5", "invalid type: integer `5`, expected struct Probe at line 1 column 1"},
      {"\"x\"", "invalid type: string \"x\", expected struct Probe at line 1 column 3"},
      {"null", "invalid type: null, expected struct Probe at line 1 column 4"},
      {"{\"status\":null}", "invalid type: null, expected a string at line 1 column 14"},
      {"{\"status\":[1]}", "invalid type: sequence, expected a string at line 1 column 10"},
      {"{\"status\":{}}", "invalid type: map, expected a string at line 1 column 10"},
      {"{\"status\":\"ok\",\"rate\":1800.0}", "invalid type: floating point `1800.0`, expected u32 at line 1 column 28"},
      {"{\"status\":\"ok\",\"rate\":1e3}", "invalid type: floating point `1000.0`, expected u32 at line 1 column 25"},
      {"{\"status\":\"ok\",\"rate\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 24"},
      {"{\"status\":\"ok\",\"rate\":4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
      {"{\"status\":\"ok\",\"rate\":\"7\"}", "invalid type: string \"7\", expected u32 at line 1 column 25"},
      {"{\"status\":\"ok\",\"rate\":1,\"seconds\":\"x\"}", "invalid type: string \"x\", expected f64 at line 1 column 37"},
      {"{\"status\":\"ok\",\"rate\":1,\"device\":7" + rest, "invalid type: integer `7`, expected a string at line 1 column 34"},
      {"{\"status\":\"ok\",\"rate\":1,\"seconds\":1,\"frames\":{}}", "invalid type: map, expected a sequence at line 1 column 45"},
      {"{\"status\":\"ok\",\"rate\":1,\"seconds\":1,\"frames\":[-5]}", "invalid value: integer `-5`, expected u64 at line 1 column 48"},
      {"{\"status\":\"a\\\"b\\n\"}", "<read>"},  // fine as far as it goes; fails later as missing
  };
  for (const auto& c : cases) {
    // This case decodes its escaped string and then lacks rate. Counting every character, the
    // closing brace is column 19, so a missing key is reported only once the whole object has been
    // read.
    if (c.message == "<read>") {
      EXPECT_EQ(read_error(c.text), "missing field `rate` at line 1 column 19");
      continue;
    }
    EXPECT_EQ(read_error(c.text), c.message) << c.text;
  }
}

TEST(JsonReader, RecordPolicies) {
  // Without defaults: required keys must be there, the optional one may be
  // absent or null, and the positional form needs every element.
  EXPECT_EQ(read_error("{\"status\":\"ok\",\"rate\":1,\"seconds\":2}"), "missing field `frames` at line 1 column 36");
  // Three elements are given where five are needed, and the error reports the count found and the
  // count expected.
  EXPECT_EQ(read_error("[\"ok\",1,2.5]"), "invalid length 3, expected struct Probe with 5 elements at line 1 column 12");
  // Six elements: the reader stops after the fifth and reports the 7 at column 21 as trailing.
  EXPECT_EQ(read_error("[\"ok\",1,2.5,null,[],7]"), "trailing characters at line 1 column 21");
  // Column 31 is the closing quote of the second "status", so a duplicate is caught as soon as its
  // key is read.
  EXPECT_EQ(read_error("{\"status\":\"a\",\"rate\":1,\"status\":\"b\"}"), "duplicate field `status` at line 1 column 31");
  // Column 23 is the closing quote, before the space and colon, so the check runs before the
  // separator is parsed.
  EXPECT_EQ(read_error("{\"status\":\"a\",\"status\" :\"b\"}"), "duplicate field `status` at line 1 column 23");

  // Keys appear in an order unlike the field list, and device is missing altogether.
  auto without_device = read_document("{\"frames\":[3,4],\"seconds\":2,\"rate\":16000,\"status\":\"ok\"}", strict_probe);
  ASSERT_TRUE(without_device) << without_device.error();
  EXPECT_EQ(without_device->rate, 16000U);
  EXPECT_EQ(without_device->seconds, 2.0);  // an integer where a float belongs
  EXPECT_EQ(without_device->frames, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_FALSE(without_device->device);

  // Whitespace and a newline around the array are accepted. The u32 and u64 maxima are accepted,
  // and a string fills the optional field.
  auto positional = read_document(" [\"ok\", 4294967295, -0.5, \"mic\", [18446744073709551615]] \n", strict_probe);
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->rate, 4294967295U);
  EXPECT_EQ(positional->seconds, -0.5);
  EXPECT_EQ(positional->device, "mic");
  EXPECT_EQ(positional->frames, (std::vector<std::uint64_t>{18446744073709551615ULL}));

  // With defaults: absent keys and a short array keep what the record held.
  Probe defaults;
  defaults.status = "default";
  defaults.rate = 9;
  // A one-element array sets status alone, and the remaining fields come from the defaults.
  auto short_array = read_document("[\"given\"]", lenient_probe, defaults);
  ASSERT_TRUE(short_array) << short_array.error();
  EXPECT_EQ(short_array->status, "given");
  EXPECT_EQ(short_array->rate, 9U);
  // An empty object keeps every default value.
  auto empty_object = read_document("{}", lenient_probe, defaults);
  ASSERT_TRUE(empty_object);
  EXPECT_EQ(empty_object->status, "default");
}

// The nesting of 5000 arrays and objects is valid under an unknown key, and the read must still
// succeed.
TEST(JsonReader, UnknownKeysAreSkippedWhateverTheirValue) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) {
    deep += "[{\"k\":";
  }
  deep += "null";
  for (int i = 0; i < 5000; ++i) {
    deep += "}]";
  }
  const std::string text = "{\"extra\":" + deep +
                           ",\"more\":{\"a\":[1,-2.5e3,true,false,null,\"\\u00e9\\\"]\",{}],\"b\":{}},"
                           "\"status\":\"ok\",\"rate\":1,\"seconds\":0,\"frames\":[]}";
  auto read = read_document(text, strict_probe);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->status, "ok");

  // Of a skipped number only the syntax counts, whatever its size.
  const std::string digits(400, '9');
  // Skipped numbers are only checked for syntax, so magnitudes outside double range pass.
  auto sized = read_document("{\"a\":1e400,\"b\":[-1e400,1e-400," + digits + ",-" + digits + ".5E+99999],"
                             "\"status\":\"ok\",\"rate\":1,\"seconds\":0,\"frames\":[]}",
                             strict_probe);
  EXPECT_TRUE(sized) << sized.error();
  // The same 1e400 in a known f64 field fails at column 26, the end of the number.
  EXPECT_EQ(read_error("{\"a\":1e400,\"seconds\":1e400}"), "number out of range at line 1 column 26");
  // An exponent without digits is a syntax error, so it fails even under an unknown key.
  EXPECT_EQ(read_error("{\"a\":1e}"), "invalid number at line 1 column 8");
  // Read, a number too large for a double fails; one too small is zero.
  const auto seconds = [](const std::string& number) {
    auto read = read_document("{\"seconds\":" + number + "}", lenient_probe);
    return read ? std::to_string(read->seconds) + (std::signbit(read->seconds) ? " negative" : "") : read.error();
  };
  EXPECT_EQ(seconds("1e-400"), "0.000000");
  // Underflow keeps the sign: -1e-400 becomes negative zero.
  EXPECT_EQ(seconds("-1e-400"), "-0.000000 negative");
  EXPECT_EQ(seconds("0." + std::string(400, '0') + "1"), "0.000000");
  // Mantissa digits and exponent combine before range is judged. One followed by 400 zeros with
  // e-800 is about 1e-400, so it underflows.
  EXPECT_EQ(seconds("1" + std::string(400, '0') + "e-800"), "0.000000");
  EXPECT_EQ(seconds("0.000001" + std::string(400, '0') + "e-400"), "0.000000");
  EXPECT_EQ(seconds("1.8e308"), "number out of range at line 1 column 18");
  // Column 412 is the last of the 400 nines after the 11-character prefix and the minus sign.
  EXPECT_EQ(seconds("-" + digits), "number out of range at line 1 column 412");
  // 0.001e312 is 1e309, which overflows although its mantissa is small.
  EXPECT_EQ(seconds("0.001e312"), "number out of range at line 1 column 20");

  // A skipped value must still be well formed.
  EXPECT_EQ(read_error("{\"extra\":[1,}"), "expected value at line 1 column 13");
  EXPECT_EQ(read_error("{\"extra\":{\"a\":1,}}"), "key must be a string at line 1 column 17");
  EXPECT_EQ(read_error("{\"extra\":[1 2]}"), "expected `,` or `]` at line 1 column 13");
  // An unclosed nested array under an unknown key ends with EOF inside a list.
  EXPECT_EQ(read_error("{\"extra\":[[]"), "EOF while parsing a list at line 1 column 12");
}

TEST(JsonReader, StringsDecodeEscapesAndKeepUtf8) {
  TextReader reader("\"tab\\t q\\\" s\\\\ sl\\/ \\b\\f\\n\\r \\u00e9 \\ud83d\\ude00 caf\xC3\xA9\"");
  auto text = reader.read_string();
  ASSERT_TRUE(text) << text.error();
  // The surrogate pair becomes one four-byte sequence, and raw UTF-8 bytes pass through unchanged.
  EXPECT_EQ(*text, "tab\t q\" s\\ sl/ \b\f\n\r \xC3\xA9 \xF0\x9F\x98\x80 caf\xC3\xA9");

  TextReader invalid("\"a\xFF\"");
  // A byte that is not valid UTF-8 fails at column 3, where it sits.
  EXPECT_EQ(invalid.read_string().error(), "invalid unicode code point at line 1 column 3");
}

// read_variant returns the index of the matched name, 1 for "busy". It takes either a bare string
// or an object with exactly one key whose value is null.
TEST(JsonReader, VariantsInStringAndObjectForm) {
  constexpr std::string_view names[] = {"idle", "busy", "error"};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"busy\"", ""},
      {"{\"busy\":null}", ""},
      {" { \"busy\" : null } ", ""},
      {"\"Busy\"", "unknown variant `Busy`, expected one of `idle`, `busy`, `error` at line 1 column 6"},
      {"null", "expected value at line 1 column 1"},
      {"3", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
      {"{5:null}", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      {"{\"busy\":true}", "invalid type: boolean `true`, expected unit at line 1 column 12"},
      {"{\"busy\":null,\"idle\":null}", "expected value at line 1 column 12"},
      {"{\"nope\":null}", "unknown variant `nope`, expected one of `idle`, `busy`, `error` at line 1 column 7"},
  };
  for (const auto& [text, message] : cases) {
    TextReader reader(text);
    auto read = reader.read_variant(names);
    if (message.empty()) {
      ASSERT_TRUE(read) << text << ": " << read.error();
      EXPECT_EQ(*read, 1U);
      // finish must succeed, so no unread text is left after the variant.
      EXPECT_TRUE(reader.finish());
    } else {
      ASSERT_FALSE(read) << text;
      EXPECT_EQ(read.error(), message) << text;
    }
  }
}

} // namespace
