#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "core/records.hpp"
#include "platform/app_handle.hpp"
#include "platform/command_request.hpp"
#include "platform/result.hpp"

namespace vantelo::app {

// The page's command handler: answers the request and returns true for the
// names it knows, returns false without answering for any other name.
bool dispatch_command(const platform::AppHandle& app, platform::CommandRequest& request);

// The state commands' bodies.
[[nodiscard]] Result<core::AppSnapshot> save_settings(AppState& state, core::Settings settings);
[[nodiscard]] Result<core::AppSnapshot> set_recording_state(AppState& state, core::RecordingState status);
// The entry's time comes from `clock` (the shell's desktop clock).
[[nodiscard]] Result<core::AppSnapshot> append_demo_transcript(AppState& state, core::CaptureMode mode,
                                                               platform::Clock& clock);

// Helpers for command branches.
// "invalid args `{key}` for command `{command}`: {reason}"
[[nodiscard]] std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// The argument under `key`, or nullptr when it is absent (or the arguments
// are no object); required ones fail with the wrapped "missing required key".
[[nodiscard]] Result<const nlohmann::json*> find_argument(const platform::CommandRequest& request,
                                                          std::string_view key, bool required);
// The registered AppState, or the shell's state-not-registered error.
[[nodiscard]] Result<std::shared_ptr<AppState>> require_app_state(const platform::AppHandle& app,
                                                                  std::string_view command);

} // namespace vantelo::app
