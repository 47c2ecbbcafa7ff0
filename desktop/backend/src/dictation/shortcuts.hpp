#pragma once

#include <expected>
#include <functional>
#include <string>

#include "platform/app_handle.hpp"
#include "platform/hotkeys.hpp"
#include "platform/result.hpp"

namespace vantelo::dictation {

struct DictationState;

// The two fixed hot keys.
inline constexpr platform::Hotkey hold_to_talk_hotkey = platform::make_hotkey(
    static_cast<std::uint32_t>(platform::Modifier::control) | static_cast<std::uint32_t>(platform::Modifier::alt),
    platform::Key::backspace);
inline constexpr platform::Hotkey toggle_hotkey = platform::make_hotkey(
    static_cast<std::uint32_t>(platform::Modifier::control) | static_cast<std::uint32_t>(platform::Modifier::alt),
    platform::Key::space);

// The hot-key handler: routes the event, and writes a failure as one line
// "global shortcut handling failed: {}" to the standard error stream.
void dispatch_shortcut_event(const platform::AppHandle& app, const platform::Hotkey& hold,
                             const platform::Hotkey& toggle, const platform::Hotkey& fired,
                             platform::ShortcutState state);

// Hold key: Pressed begins a hold-to-talk capture, Released finishes whatever
// capture is active on a new thread. Toggle key: Pressed begins a toggle
// capture when none is active and otherwise finishes the active one on a new
// thread; Released does nothing. A finish's thread has taken its capture by
// the time this returns.
[[nodiscard]] Result<void> handle_shortcut(const platform::AppHandle& app, DictationState& state,
                                           const platform::Hotkey& hold, const platform::Hotkey& toggle,
                                           const platform::Hotkey& fired, platform::ShortcutState shortcut_state);

// Thread bodies: one finish each, a failure written to the standard error
// stream; `taken` as for `finish_capture`.
void stop_after_hold_release(const platform::AppHandle& app, const std::function<void()>& taken);
void stop_after_toggle_press(const platform::AppHandle& app, const std::function<void()>& taken);

} // namespace vantelo::dictation
