#include "dictation/transcript_cleanup.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vantelo::dictation {
namespace {

struct CleanupCase {
  const char* text;
  const char* mode;
  const char* cleaned;
};

class CleanTranscript : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(CleanTranscript, CollapsesWhiteSpaceAndEndsLightTextsWithAFullStop) {
  const CleanupCase& c = GetParam();
  EXPECT_EQ(clean_transcript(c.text, c.mode), c.cleaned) << "text [" << c.text << "] mode [" << c.mode << "]";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanTranscript,
    ::testing::Values(
        // Nothing left: empty in either mode, no full stop.
        CleanupCase{"", "light", ""}, CleanupCase{"", "raw", ""}, CleanupCase{" \t\r\n \v\f ", "light", ""},
        CleanupCase{"\xE3\x80\x80\xC2\xA0\xE2\x80\xA8", "light", ""},
        // Runs of white space, line breaks and tabs become one space.
        CleanupCase{"  send \n\n the   build\tstatus  ", "light", "send the build status."},
        CleanupCase{"  send \n\n the   build\tstatus  ", "raw", "send the build status"},
        // Unicode white space: no-break, ideographic, line separator, NEL, U+1680, U+205F.
        CleanupCase{"one\xC2\xA0two\xE3\x80\x80three\xE2\x80\xA8" "four\xC2\x85" "five\xE1\x9A\x80six\xE2\x81\x9Fseven",
                    "raw", "one two three four five six seven"},
        // A zero-width space is no white space: it stays inside its word.
        CleanupCase{"zero\xE2\x80\x8Bwidth  word", "raw", "zero\xE2\x80\x8Bwidth word"},
        // Endings that get a full stop in light mode.
        CleanupCase{"ends in a letter", "light", "ends in a letter."}, CleanupCase{"version 2", "light", "version 2."},
        CleanupCase{"say \"hi\"", "light", "say \"hi\"."}, CleanupCase{"the users'", "light", "the users'."},
        CleanupCase{"(aside)", "light", "(aside)."}, CleanupCase{"Z", "light", "Z."},
        // Endings that get none.
        CleanupCase{"done.", "light", "done."}, CleanupCase{"really?", "light", "really?"},
        CleanupCase{"wow!", "light", "wow!"}, CleanupCase{"list,", "light", "list,"},
        CleanupCase{"note:", "light", "note:"}, CleanupCase{"so;", "light", "so;"},
        CleanupCase{"[x]", "light", "[x]"}, CleanupCase{"caf\xC3\xA9", "light", "caf\xC3\xA9"},
        CleanupCase{"\xD0\xBC\xD0\xB8\xD1\x80", "light", "\xD0\xBC\xD0\xB8\xD1\x80"},
        CleanupCase{"  already ended.  \n", "light", "already ended."},
        // Only the exact mode "light" adds the stop.
        CleanupCase{" a  b ", "Light", "a b"}, CleanupCase{" a  b ", " light", "a b"},
        CleanupCase{" a  b ", "light ", "a b"}, CleanupCase{" a  b ", "", "a b"}));

} // namespace
} // namespace vantelo::dictation
