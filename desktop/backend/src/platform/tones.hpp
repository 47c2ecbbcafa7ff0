#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "platform/result.hpp"

namespace vantelo::platform {

// A sine tone on the default sound output.
class TonePlayer {
public:
  virtual ~TonePlayer() = default;
  // Returns when the tone has ended, or with an error text when it could not sound.
  [[nodiscard]] virtual Result<void> play(unsigned frequency_hz, std::chrono::milliseconds duration) = 0;
};

} // namespace vantelo::platform
