#pragma once

#include <string>
#include <string_view>

namespace vantelo::dictation {

// Collapses every run of Unicode white space to one space and trims both ends;
// in the clean-up mode "light" (exactly), a text ending in an ASCII letter or
// digit, '"', '\'' or ')' gets a full stop.
[[nodiscard]] std::string clean_transcript(std::string_view text, std::string_view cleanup_mode);

} // namespace vantelo::dictation
