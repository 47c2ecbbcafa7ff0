#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ascii_json.hpp"
#include "platform/utf8.hpp"

namespace {

using vantelo::platform::is_ascii;
using vantelo::platform::write_ascii_json;

TEST(AsciiJson, EscapesEveryCharacterBeyondAsciiAndReadsBackTheSame) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"t":"plain \"q\" \\ \u00e9"})", R"({"t":"plain \"q\" \\ \u00e9"})"},
      {"{\"caf\xC3\xA9\":\"caf\xC3\xA9\"}", R"({"caf\u00e9":"caf\u00e9"})"},
      {"[\"\xE2\x80\xA8\xE2\x80\xA9\"]", R"(["\u2028\u2029"])"},
      {"[\"\xE6\x97\xA5\xE6\x9C\xAC\"]", R"(["\u65e5\u672c"])"},
      {"[\"a\xF0\x9F\x98\x80" "b\"]", R"(["a\ud83d\ude00b"])"},
      {"[\"\xF4\x8F\xBF\xBF\"]", R"(["\udbff\udfff"])"},
      // Not UTF-8: each maximal invalid piece is one U+FFFD.
      {"[\"x\xFFy\xE2\x80z\xC3\"]", R"(["x\ufffdy\ufffdz\ufffd"])"},
  };
  // out starts longer than any expected result, so a write that appended to it or left a tail
  // behind fails the comparison.
  std::string out = "an earlier, longer text that must not remain";
  for (const auto& [text, written] : cases) {
    write_ascii_json(out, text);
    EXPECT_EQ(out, written);
    EXPECT_TRUE(is_ascii(out));
    const auto back = nlohmann::json::parse(out, nullptr, false);
    // Parsing both sides checks that the escapes mean the same characters as the input read
    // lossily as UTF-8.
    const auto original = nlohmann::json::parse(vantelo::platform::decode_utf8_lossy(text), nullptr, false);
    ASSERT_FALSE(back.is_discarded()) << written;
    EXPECT_EQ(back, original) << written;
  }
  // A single two-byte UTF-8 character is enough to make a text not ASCII, while the empty text
  // counts as ASCII.
  EXPECT_FALSE(is_ascii("caf\xC3\xA9"));
  EXPECT_TRUE(is_ascii(""));
}

} // namespace
