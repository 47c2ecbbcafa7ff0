#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/hotkeys.hpp"

namespace vantelo::platform {

// Synthetic keyboard input into whichever window has the focus.
class SyntheticKeys {
public:
  virtual ~SyntheticKeys() = default;
  static constexpr std::size_t paste_chord_events = 4;
  // Sends Ctrl down, V down, V up, Ctrl up in one batch; returns how many of the
  // four events the system accepted.
  [[nodiscard]] virtual std::size_t send_paste_chord() = 0;
  // Whether any of these is down now, as the keyboard itself has it rather than
  // as some window's events say: a modifier (`Modifier` bits, either side of the
  // keyboard) or a key.
  [[nodiscard]] virtual bool any_held(std::uint32_t modifiers, std::span<const Key> keys) = 0;
  // The chord, sent only if none of these is held, with as little as the
  // system allows between the look and the keys; nullopt when one was held
  // and nothing was sent.
  [[nodiscard]] virtual std::optional<std::size_t> send_paste_chord_unless_held(std::uint32_t modifiers,
                                                                                std::span<const Key> keys) = 0;
};

} // namespace vantelo::platform
