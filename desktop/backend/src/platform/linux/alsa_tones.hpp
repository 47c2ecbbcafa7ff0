#pragma once

#include <memory>
#include <string>

#include "platform/tones.hpp"

namespace vantelo::platform {

// Tones through an ALSA playback device ("default": the user's sound output,
// on most desktops a sound server behind ALSA's pulse or pipewire plugin).
// The device is opened when the player is made and kept, stopped, between
// tones; a tone returns once the device has played it. A device that cannot be
// opened makes the tone fail with ALSA's reason and is tried again at the next
// tone, so a device that appears later is picked up.
[[nodiscard]] std::unique_ptr<TonePlayer> create_alsa_tone_player(std::string device = "default");

} // namespace vantelo::platform
