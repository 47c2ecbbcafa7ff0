#pragma once

#include <memory>

#include "platform/tones.hpp"

namespace vantelo::platform {

// Tones through the system's tone generator (Beep), which returns once the
// tone has ended.
[[nodiscard]] std::unique_ptr<TonePlayer> create_beep_tone_player();

} // namespace vantelo::platform
