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
// Runs a task on the window thread, later; must not wait for it.
using WindowThreadPoster = std::function<void(std::function<void()>)>;

// The global hot-key facility of an X11 desktop. It opens a connection of its own
// to the display named by DISPLAY and reads it on a thread of its own.
//
// Each registered combination is grabbed on the root window with and without
// Caps Lock and Num Lock, so it works whatever lock state the user has. Held
// keys repeat on the X server; those repeats are swallowed. Pressed is handed
// to `post_to_window_thread` and delivered there; Released is delivered from a
// key-watching thread, started for each press once its Pressed delivery has
// returned, as soon as the combination's main key is up (the modifiers are not
// watched). Deliveries never overlap. Presses of a key that come while an
// earlier press of it is still being handled wait their turn in order, each
// delivered as its own Pressed and Released.
[[nodiscard]] Result<std::unique_ptr<GlobalHotkeys>> create_x11_hotkeys(
    HotkeyDelivery deliver, WindowThreadPoster post_to_window_thread);

} // namespace vantelo::platform
