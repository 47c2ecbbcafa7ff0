#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "platform/result.hpp"

namespace vantelo::platform {

class AppHandle;

enum class Modifier : std::uint32_t { control = 1U << 0, alt = 1U << 1, shift = 1U << 2, super = 1U << 3 };
enum class Key : std::uint32_t { backspace = 0x08, space = 0x20 };

// A modifier-and-key combination; the identifier is derived from both, so two
// equal combinations always carry the same one.
struct Hotkey {
  std::uint32_t modifiers = 0;  // Modifier bits
  Key key = Key::space;
  std::uint32_t id = 0;
  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

[[nodiscard]] constexpr Hotkey make_hotkey(std::uint32_t modifiers, Key key) {
  return Hotkey{modifiers, key, (modifiers << 16) | static_cast<std::uint32_t>(key)};
}

enum class ShortcutState { pressed, released };

// Called for every event of a registered hot key: Pressed on the window thread,
// Released from a key-watching thread after the Pressed handling returned,
// one event at a time. A press that comes while an earlier one is still being
// handled is not dropped: it follows, in order, with its own Pressed and Released.
using ShortcutHandler = std::function<void(const AppHandle&, const Hotkey&, ShortcutState)>;

// The global hot-key plug-in of the running application.
class GlobalHotkeys {
public:
  virtual ~GlobalHotkeys() = default;
  // Registers a combination without auto-repeat; fails with the system's reason
  // (for example when another application holds it).
  [[nodiscard]] virtual Result<void> register_hotkey(const Hotkey& hotkey) = 0;
};

} // namespace vantelo::platform
