#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/unicode_text.hpp"

namespace {

using namespace vantelo::core;

TEST(UnicodeText, WhiteSpaceSetHasTheTwentyFiveCodePoints) {
  int count = 0;
  for (char32_t c = 0; c < 0x110000; ++c) {
    count += is_unicode_white_space(c) ? 1 : 0;
  }
  EXPECT_EQ(count, 25);
  // Characters that look like spaces but are not White_Space.
  EXPECT_FALSE(is_unicode_white_space(U'\u200B'));
  EXPECT_FALSE(is_unicode_white_space(U'\uFEFF'));
  EXPECT_FALSE(is_unicode_white_space(U'\u180E'));
}

struct TrimCase {
  std::string input;
  std::string trimmed;
};

TEST(UnicodeText, TrimRemovesEveryWhiteSpaceKindAtBothEnds) {
  const std::vector<TrimCase> cases = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\n\r\v\f x \x0B", "x"},
      {"\xC2\xA0\xE3\x80\x80word\xE2\x80\xA8\xC2\x85", "word"},  // NBSP, ideographic space, LS, NEL
      {"\xE2\x80\x8B" "x" "\xE2\x80\x8B", "\xE2\x80\x8B" "x" "\xE2\x80\x8B"},  // zero-width space stays
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},
      {" \xFF ", "\xFF"},  // an invalid byte is an ordinary character
      {" \xE3\x80", "\xE3\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_white_space(c.input), c.trimmed) << c.input;
  }
  EXPECT_TRUE(is_blank(" \t\xE2\x80\x83\n"));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(UnicodeText, SplitGivesTheNonEmptyRuns) {
  const std::vector<std::string_view> expected = {"send", "the", "caf\xC3\xA9"};
  EXPECT_EQ(split_unicode_white_space("  send\xC2\xA0the\n\n caf\xC3\xA9\xE2\x80\x89"), expected);
  EXPECT_TRUE(split_unicode_white_space(" \t ").empty());
}

TEST(UnicodeText, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  const std::vector<TrimCase> cases = {
      {"plain \xC3\xA9", "plain \xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                          // truncated sequence: one replacement
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.input), c.trimmed) << c.input;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.trimmed) << c.input;
  }
}

} // namespace

// Long ASCII runs are checked a word at a time: a sequence at any offset from
// the word boundaries, and one cut off at the very end, is still seen.
TEST(UnicodeText, ValidityInsideAndAfterLongAsciiRuns) {
  struct Case {
    std::string_view sequence;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"\xC3\xA9", true}, {"\xF0\x9F\x98\x80", true}, {"\xFF", false}, {"\xED\xA0\x80", false}, {"\xE2\x82", false},
  };
  for (const auto& c : cases) {
    for (std::size_t offset = 0; offset <= 17; ++offset) {
      const std::string inside = std::string(offset, 'a') + std::string(c.sequence) + std::string(19, 'b');
      EXPECT_EQ(is_valid_utf8(inside), c.valid) << offset;
      const std::string at_end = std::string(offset, 'a') + std::string(c.sequence);
      EXPECT_EQ(is_valid_utf8(at_end), c.valid) << offset;
    }
  }
  EXPECT_TRUE(is_valid_utf8(std::string(64, 'x')));
}
