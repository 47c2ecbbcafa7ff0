// The set-up's default parts: the dictation engine's real clean-up, daemon
// start and hot-key handler.

#include "app/setup.hpp"
#include "dictation/capture_files.hpp"
#include "dictation/recorder_daemon.hpp"
#include "dictation/shortcuts.hpp"
#include "platform/result.hpp"

namespace vantelo::app {

// Each field wraps one of the dictation engine's free functions in a lambda, so set_up_app_with
// reaches the real clean-up, daemon start and hot-key dispatch through the same StartupParts that
// tests fill with fakes.
StartupParts default_startup_parts() {
  return StartupParts{
      .clean_stale_captures = [] { return dictation::clean_stale_captures(); },
      .start_recorder_daemon = [] { return dictation::start_recorder_daemon(); },
      .shortcut_handler =
          [](const platform::AppHandle& app, const platform::Hotkey& fired, platform::ShortcutState state) {
            // Each event goes on with both fixed hot keys beside the one that fired and its state.
            dictation::dispatch_shortcut_event(app, hold_to_talk_hotkey, toggle_hotkey, fired, state);
          },
  };
}

Result<void> set_up_app(const platform::AppHandle& app) {
  return set_up_app_with(app, default_startup_parts());
}

} // namespace vantelo::app
