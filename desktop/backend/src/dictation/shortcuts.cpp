#include "dictation/shortcuts.hpp"

#include <cstdio>
#include <functional>
#include <future>
#include <memory>

#include "dictation/capture_finish.hpp"
#include "dictation/capture_start.hpp"
#include "dictation/dictation_state.hpp"

namespace vantelo::dictation {
namespace {

void write_error_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// Starts the thread of a finish and returns once that finish has taken the
// capture out of its slot. The facility delivers the next press only after
// this returns, so that press begins a capture of its own rather than finding
// this one still active while the thread gets going on a busy machine.
void spawn_finish(const platform::AppHandle& app,
                  void (*stop)(const platform::AppHandle&, const std::function<void()>&)) {
  auto taken = std::make_shared<std::promise<void>>();
  auto taken_out = taken->get_future();
  spawn_detached([app, stop, taken] { stop(app, [&taken] { taken->set_value(); }); });
  taken_out.wait();
}

} // namespace

void dispatch_shortcut_event(const platform::AppHandle& app, const platform::Hotkey& hold,
                             const platform::Hotkey& toggle, const platform::Hotkey& fired,
                             platform::ShortcutState state) {
  const auto app_state = app.try_state<DictationState>();
  if (!app_state) {
    write_error_line("global shortcut handling failed: application state is not registered");
    return;
  }
  if (auto handled = handle_shortcut(app, *app_state, hold, toggle, fired, state); !handled) {
    write_error_line("global shortcut handling failed: " + handled.error());
  }
}

Result<void> handle_shortcut(const platform::AppHandle& app, DictationState& state, const platform::Hotkey& hold,
                             const platform::Hotkey& toggle, const platform::Hotkey& fired,
                             platform::ShortcutState shortcut_state) {
  const bool pressed = shortcut_state == platform::ShortcutState::pressed;
  if (fired == hold) {
    if (pressed) {
      TRY(begin_capture(app, core::CaptureMode::hold_to_talk));
      return {};
    }
    // Whatever capture is active ends, a toggle capture included.
    spawn_finish(app, stop_after_hold_release);
    return {};
  }
  if (fired == toggle && pressed) {
    bool capture_active = false;
    {
      auto active = TRY(state.active_recording.lock());
      capture_active = active->has_value();
    }
    if (capture_active) {
      spawn_finish(app, stop_after_toggle_press);
      return {};
    }
    TRY(begin_capture(app, core::CaptureMode::toggle));
  }
  return {};
}

void stop_after_hold_release(const platform::AppHandle& app, const std::function<void()>& taken) {
  if (auto finished = finish_capture(app, taken); !finished) {
    write_error_line("stop recording failed: " + finished.error());
  }
}

void stop_after_toggle_press(const platform::AppHandle& app, const std::function<void()>& taken) {
  if (auto finished = finish_capture(app, taken); !finished) {
    write_error_line("toggle stop failed: " + finished.error());
  }
}

} // namespace vantelo::dictation
