#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/hotkeys.hpp"
#include "platform/result.hpp"

namespace vantelo::platform {

// Receives every event of a registered hot key.
using HotkeyDelivery = std::function<void(const Hotkey&, ShortcutState)>;

// The global hot-key facility of a Windows desktop. RegisterHotKey on a
// message-only window of the calling thread, the window thread, reserves each
// combination; a low-level keyboard hook on a thread of the facility's own
// sees every key go down and up, in order (injected keys and those of a
// registered combination included). Create it, register and destroy it on the
// window thread.
//
// Pressed is delivered on the window thread; Released from a key-watching
// thread, started for each press once its Pressed delivery has returned, as
// soon as the hook saw the combination's main key go up (the modifiers are not
// watched). Deliveries never overlap. Every press is queued: one that comes
// while an earlier one is being delivered or watched follows it, in order,
// with its own Pressed and Released. A key-down while the main key is held is
// the key repeating (Wine ignores MOD_NOREPEAT) and is swallowed.
[[nodiscard]] Result<std::unique_ptr<GlobalHotkeys>> create_win32_hotkeys(HotkeyDelivery deliver);

} // namespace vantelo::platform
