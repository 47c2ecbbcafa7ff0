/*
 * Cleans a snapshot after it is loaded or changed, and hands out copies of it under the store's
 * lock. normalize_state runs normalize_settings and fills blank history ids; change_snapshot calls
 * it under the lock after every change. The getters return a poisoned lock's error unchanged.
 */
#include "core/snapshot_store.hpp"

#include "core/unicode_text.hpp"

namespace vantelo::core {
namespace {

// Only blank text is replaced; any other value, even an unknown one, is kept.
void default_if_blank(std::string& text, const std::string& fallback) {
  if (is_blank(text)) {
    text = fallback;
  }
}

} // namespace

void normalize_settings(Settings& settings) {
  const Settings defaults = make_default_settings();
  // The hot keys are overwritten on every call, so a saved label other than the fixed one never
  // survives a load or a change.
  settings.hold_to_talk_hotkey = defaults.hold_to_talk_hotkey;
  settings.toggle_hotkey = defaults.toggle_hotkey;
  // Zero stands for unset: 0 becomes 1800.
  if (settings.silence_timeout_ms == 0) {
    settings.silence_timeout_ms = defaults.silence_timeout_ms;
  }
  // An engine label of an early build that named an engine never shipped.
  if (is_blank(settings.engine_name) || settings.engine_name == "Radid Ozavada Vuzudoz") {
    settings.engine_name = defaults.engine_name;
  }
  default_if_blank(settings.microphone_name, defaults.microphone_name);
  default_if_blank(settings.active_model, defaults.active_model);
  default_if_blank(settings.active_device_backend, defaults.active_device_backend);
  default_if_blank(settings.compute_type, defaults.compute_type);
  if (settings.beam_size == 0) {
    settings.beam_size = defaults.beam_size;
  }
  default_if_blank(settings.language, defaults.language);
  default_if_blank(settings.cleanup_mode, defaults.cleanup_mode);
  // Trimmed but not defaulted, so hints of white space alone become empty.
  settings.phrase_hints = std::string(trim_unicode_white_space(settings.phrase_hints));
}

void normalize_state(AppSnapshot& snapshot) {
  // "Quillet" is the name the product had before.
  if (is_blank(snapshot.product_name) || snapshot.product_name == "Quillet") {
    snapshot.product_name = default_product_name;
  }
  normalize_settings(snapshot.settings);
  // Read first: the entries are changed, and so unshared, only for a blank id.
  for (std::size_t i = 0; i < snapshot.transcript_history.size(); ++i) {
    if (is_blank(snapshot.transcript_history[i].id)) {
      snapshot.transcript_history.edit()[i].id = "entry-" + std::to_string(i + 1);
    }
  }
}

Result<AppSnapshot> get_app_snapshot(SnapshotStore& state) {
  auto guard = TRY(state.snapshot.lock());
  // The copy shares the history's entries, so its cost does not grow with the history; the lock is
  // released when guard leaves scope.
  return clone_snapshot(*guard);
}

Result<Settings> get_settings(SnapshotStore& state) {
  auto guard = TRY(state.snapshot.lock());
  return guard->settings;
}

} // namespace vantelo::core
