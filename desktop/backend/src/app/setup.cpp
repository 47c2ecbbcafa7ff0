#include "app/setup.hpp"

#include <vector>

#include "core/state_file.hpp"

namespace vantelo::app {

using namespace core;

Result<AppSnapshot> apply_startup_status(AppState& state, const StartupStatus& status) {
  return update_snapshot(state, [&](AppSnapshot& snapshot) {
    snapshot.settings.hold_to_talk_hotkey = status.hold_label;
    snapshot.settings.toggle_hotkey = status.toggle_label;
    const bool unavailable = snapshot.settings.hold_to_talk_hotkey == unavailable_label ||
                             snapshot.settings.toggle_hotkey == unavailable_label;
    snapshot.status = unavailable ? RecordingState::error : RecordingState::idle;
    if (status.notes.empty()) {
      snapshot.status_message = idle_status_message;
    } else {
      std::string message;
      for (const auto& note : status.notes) {
        if (!message.empty()) {
          message += " | ";
        }
        message += note;
      }
      snapshot.status_message = std::move(message);
    }
    // Normalising (inside update_snapshot) puts the fixed key texts back:
    // the labels only decide the status.
  });
}

Result<void> set_up_app_with(const platform::AppHandle& app, const StartupParts& parts) {
  std::vector<std::string> notes;

  if (auto cleaned = parts.clean_stale_captures(); cleaned && *cleaned > 0) {
    notes.push_back("Cleaned up " + std::to_string(*cleaned) + " stale runtime capture file(s) at startup.");
  }

  // Not saved here: apply_startup_status saves it at the end, normalised and
  // with the start-up's status, and a save now would write nearly the same
  // bytes, which at a long history costs more than the rest of the set-up.
  auto content = TRY(parts.read_state_file(app));
  // At start-up none is registered; were one there, it would stay.
  manage_app_state(app, make_loaded_state<AppState>(std::move(content)));

  {
    const auto state = app.try_state<AppState>();
    auto daemon_slot = TRY(state->recorder_daemon.lock());
    if (auto daemon = parts.start_recorder_daemon()) {
      daemon_slot->emplace(std::move(*daemon));
    } else {
      notes.push_back("Recorder daemon warmup failed during startup: " + daemon.error());
    }
  }

  auto hotkeys = TRY(app.add_hotkey_plugin(parts.shortcut_handler));
  std::string hold_label = hold_to_talk_hotkey_label;
  if (auto registered = hotkeys->register_hotkey(hold_to_talk_hotkey); !registered) {
    notes.push_back("Hold-to-talk shortcut " + std::string(hold_to_talk_hotkey_label) +
                    " is unavailable: " + registered.error());
    hold_label = unavailable_label;
  }
  std::string toggle_label = toggle_hotkey_label;
  if (auto registered = hotkeys->register_hotkey(toggle_hotkey); !registered) {
    notes.push_back("Toggle shortcut " + std::string(toggle_hotkey_label) + " is unavailable: " + registered.error());
    toggle_label = unavailable_label;
  }

  const auto state = app.try_state<AppState>();
  auto shown = TRY(apply_startup_status(*state, StartupStatus{std::move(hold_label), std::move(toggle_label), notes}));
  // The state file's pretty text is longer than the compact one.
  std::size_t saved_size = 0;
  if (auto guard = state->snapshot.lock()) {
    saved_size = state->state_file_text.size();
  }
  state->first_snapshot_reply.prepare(std::move(shown), saved_size);
  return {};
}

} // namespace vantelo::app
