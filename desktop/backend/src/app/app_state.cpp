/*
 * Registers the state, then looks up whichever AppState the registry now holds and registers that
 * same object again under its dictation type.
 */
#include "app/app_state.hpp"

namespace vantelo::app {

void manage_app_state(const platform::AppHandle& app, std::shared_ptr<AppState> state) {
  static_cast<void>(app.state_registry().manage(std::move(state)));
  std::shared_ptr<dictation::DictationState> part = app.try_state<AppState>();
  static_cast<void>(app.state_registry().manage(std::move(part)));
}

} // namespace vantelo::app
