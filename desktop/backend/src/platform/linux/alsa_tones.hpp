#pragma once

#include <memory>
#include <string>

#include "platform/tones.hpp"

namespace vantelo::platform {

// Tones through an ALSA playback device ("default": the user's sound output).
// Each tone opens the device, plays a sine, waits until it has drained and
// closes the device again, so a device that appears later is picked up; a
// device that cannot be opened makes the tone fail with ALSA's reason.
[[nodiscard]] std::unique_ptr<TonePlayer> create_alsa_tone_player(std::string device = "default");

} // namespace vantelo::platform
