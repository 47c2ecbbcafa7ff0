#pragma once

#include <cstddef>

namespace vantelo::platform {

// Synthetic keyboard input into whichever window has the focus.
class SyntheticKeys {
public:
  virtual ~SyntheticKeys() = default;
  static constexpr std::size_t paste_chord_events = 4;
  // Sends Ctrl down, V down, V up, Ctrl up in one batch; returns how many of the
  // four events the system accepted.
  [[nodiscard]] virtual std::size_t send_paste_chord() = 0;
};

} // namespace vantelo::platform
