/*
 * Normalises a transcript's white space and, in the light mode, ends it with a full stop.
 */
#include "dictation/transcript_cleanup.hpp"

#include "core/unicode_text.hpp"

namespace vantelo::dictation {
namespace {

bool wants_full_stop_after(char last) {
  return (last >= 'A' && last <= 'Z') || (last >= 'a' && last <= 'z') || (last >= '0' && last <= '9') ||
         last == '"' || last == '\'' || last == ')';
}

} // namespace

std::string clean_transcript(std::string_view text, std::string_view cleanup_mode) {
  std::string cleaned;
  // The extra byte leaves room for the full stop that may be appended.
  cleaned.reserve(text.size() + 1);
  // For example, "  hello \n world " becomes "hello world", and white space alone gives an empty
  // result.
  for (const std::string_view word : core::split_unicode_white_space(text)) {
    if (!cleaned.empty()) {
      cleaned.push_back(' ');
    }
    cleaned.append(word);
  }
  // The last byte decides: every byte of a multi-byte character is above ASCII.
  if (!cleaned.empty() && cleanup_mode == "light" && wants_full_stop_after(cleaned.back())) {
    // For example, "hello world" becomes "hello world." while "done!" is left unchanged.
    cleaned.push_back('.');
  }
  return cleaned;
}

} // namespace vantelo::dictation
