#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/hotkeys.hpp"

namespace vantelo::platform {

// Receives every event of a registered hot key.
using HotkeyDelivery = std::function<void(const Hotkey&, ShortcutState)>;

// The global hot-key facility of a Windows desktop: RegisterHotKey on a
// message-only window of the calling thread, the window thread, whose message
// loop then carries the presses. Create it, register and destroy it there.
//
// Pressed is delivered on the window thread as its WM_HOTKEY is dispatched;
// Released from a key-watching thread, started for each press once its Pressed
// delivery has returned, that polls the combination's main key (the modifiers
// are not watched) and delivers as soon as it is up. Deliveries never overlap.
// Held keys repeat where the system ignores MOD_NOREPEAT (Wine); a hot-key
// message is taken for a new press only once the key was seen up, so repeats
// are swallowed, and a press that comes before the previous Released was
// delivered follows it.
[[nodiscard]] std::expected<std::unique_ptr<GlobalHotkeys>, std::string> create_win32_hotkeys(HotkeyDelivery deliver);

} // namespace vantelo::platform
