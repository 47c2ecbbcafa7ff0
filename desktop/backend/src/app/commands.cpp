/*
 * Routes the page's named commands to their bodies. dispatch_command matches the name, fetches the
 * registered AppState where a command needs one, decodes its arguments, and answers the request
 * with either a snapshot's JSON, a worker result's JSON or an error text. The state commands
 * change the snapshot through update_snapshot and answer with the snapshot that results. The first
 * get_app_snapshot may be answered with text written in advance. Unknown names return false and
 * leave the request unanswered.
 */
#include "app/commands.hpp"

#include <cstring>

#include "core/json_value_reader.hpp"
#include "core/snapshot_json.hpp"
#include "core/state_file.hpp"
#include "core/transcript_history.hpp"
#include "dictation/worker_commands.hpp"

namespace vantelo::app {

using namespace core;

namespace {

// none marks an unknown name, and dispatch_command returns before its switch for it.
enum class Command {
  none,
  get_app_snapshot,
  save_settings,
  set_recording_state,
  append_demo_transcript,
  run_engine_healthcheck,
  list_audio_input_devices,
  record_and_transcribe_debug_clip,
};

// Exact match, length first, then the bytes of the names of that length.
Command match_command(std::string_view name) {
  // Only length 22 holds two names, so that case compares both. A new command needs its length
  // added here, or its name added to an existing length's case; otherwise it is never matched. For
  // example, "get_app_snapshot" has 16 characters, so it is compared only against the one name in
  // case 16.
  switch (name.size()) {
  case 13:
    return name == "save_settings" ? Command::save_settings : Command::none;
  case 16:
    return name == "get_app_snapshot" ? Command::get_app_snapshot : Command::none;
  case 19:
    return name == "set_recording_state" ? Command::set_recording_state : Command::none;
  case 22:
    if (name == "run_engine_healthcheck") {
      return Command::run_engine_healthcheck;
    }
    return name == "append_demo_transcript" ? Command::append_demo_transcript : Command::none;
  case 24:
    return name == "list_audio_input_devices" ? Command::list_audio_input_devices : Command::none;
  case 32:
    return name == "record_and_transcribe_debug_clip" ? Command::record_and_transcribe_debug_clip : Command::none;
  default:
    return Command::none;
  }
}

// The return after the switch covers a value outside the four enumerators, for which the switch
// has no case.
const char* status_message_for(RecordingState status) {
  switch (status) {
  case RecordingState::idle:
    return idle_status_message;
  case RecordingState::recording:
    return "Recording locally. Release or toggle off to stop.";
  case RecordingState::transcribing:
    return "Transcribing locally and preparing insertion.";
  case RecordingState::error:
    return "An error blocked the capture pipeline.";
  }
  return idle_status_message;
}

const char* demo_transcript_for(CaptureMode mode) {
  if (mode == CaptureMode::toggle) {
    return "Keep the app free, local, and reliable before adding higher-level rewriting features.";
  }
  return "Send the next build status update and keep the local dictation workflow focused on speed.";
}

void answer_snapshot(platform::CommandRequest& request, const Result<AppSnapshot>& result) {
  if (result) {
    request.resolve(write_app_snapshot_json(*result));
  } else {
    request.reject(result.error());
  }
}

// Decodes the one required argument of a state command with `read`.
template <class Read>
auto decode_required(const platform::CommandRequest& request, std::string_view key, Read read)
    -> Result<typename decltype(read(std::declval<const nlohmann::json&>()))::value_type> {
  // A missing key fails inside find_argument with its own wrapped text. A present value that
  // `read` refuses is wrapped here instead, for example "invalid args `status` for command
  // `set_recording_state`: " followed by the reader's reason.
  auto found = TRY(find_argument(request, key, true));
  auto value = read(*found);
  if (!value) {
    return std::unexpected(invalid_args(key, request.name(), value.error()));
  }
  return std::move(*value);
}

// A worker command's result, written for the page, or its error text.
template <class T, class Write>
void answer_worker(platform::CommandRequest& request, const Result<T>& result, Write write) {
  if (result) {
    request.resolve(write(*result));
  } else {
    request.reject(result.error());
  }
}

// An argument read as T; an absent optional one is T's empty value.
template <class T>
Result<T> decode_argument(const platform::CommandRequest& request, std::string_view key,
                          bool required) {
  // An absent optional key leaves value as T{}. For std::optional<std::uint32_t> that is an empty
  // optional. A required key never reaches that point empty, because find_argument fails first.
  auto found = TRY(find_argument(request, key, required));
  T value{};
  if (found != nullptr) {
    if (auto read = json::read_parsed_value(*found, value); !read) {
      return std::unexpected(invalid_args(key, request.name(), read.error()));
    }
  }
  return value;
}

} // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Arguments that are not a JSON object count as holding no keys, so a required key then fails as
// if it were missing. The reason repeats the command name, for example "invalid args `settings`
// for command `save_settings`: command save_settings missing required key settings".
Result<const nlohmann::json*> find_argument(const platform::CommandRequest& request,
                                            std::string_view key, bool required) {
  const nlohmann::json& arguments = request.arguments();
  if (arguments.is_object()) {
    const auto found = arguments.find(key);
    if (found != arguments.end()) {
      return &*found;
    }
  }
  if (!required) {
    return nullptr;
  }
  return std::unexpected(invalid_args(
      key, request.name(), "command " + request.name() + " missing required key " + std::string(key)));
}

Result<std::shared_ptr<AppState>> require_app_state(const platform::AppHandle& app,
                                                    std::string_view command) {
  auto state = app.try_state<AppState>();
  if (!state) {
    return std::unexpected("state not managed for field `state` on command `" + std::string(command) +
                           "`. You must call `.manage()` before using this command");
  }
  return state;
}

Result<AppSnapshot> save_settings(AppState& state, Settings settings) {
  // The current snapshot is read first so that its hot keys can be carried over, which drops any
  // hot keys the page sends.
  auto current = TRY(get_app_snapshot(state));
  // The page cannot change the hot keys.
  settings.hold_to_talk_hotkey = current.settings.hold_to_talk_hotkey;
  settings.toggle_hotkey = current.settings.toggle_hotkey;
  // Normalization runs after the kept hot keys are restored, so it sees the settings exactly as
  // they will be stored.
  normalize_settings(settings);
  return update_snapshot(state, [&](AppSnapshot& snapshot) { snapshot.settings = std::move(settings); });
}

// The status and its message are set in the same update, so the snapshot never holds one without
// the other.
Result<AppSnapshot> set_recording_state(AppState& state, RecordingState status) {
  return update_snapshot(state, [&](AppSnapshot& snapshot) {
    snapshot.status = status;
    snapshot.status_message = status_message_for(status);
  });
}

Result<AppSnapshot> append_demo_transcript(AppState& state, CaptureMode mode,
                                           platform::Clock& clock) {
  return update_snapshot(state, [&](AppSnapshot& snapshot) {
    add_transcript_entry(snapshot, clock, mode, demo_transcript_for(mode), true, 5300);
  });
}

bool dispatch_command(const platform::AppHandle& app, platform::CommandRequest& request) {
  const Command command = match_command(request.name());
  if (command == Command::none) {
    return false;
  }
  // For the commands that use AppState: the state, or null after answering
  // with the state-not-registered error.
  const auto state_or_reject = [&]() -> std::shared_ptr<AppState> {
    // Rejecting here means each branch only checks for null and breaks, so a request is never
    // answered twice.
    auto state = require_app_state(app, request.name());
    if (!state) {
      request.reject(state.error());
      return nullptr;
    }
    return *state;
  };

  switch (command) {
  case Command::get_app_snapshot: {
    const auto state = state_or_reject();
    if (!state) {
      break;
    }
    const auto snapshot = get_app_snapshot(*state);
    if (snapshot) {
      // The prepared text is used only while the snapshot still equals the one it was written
      // from. take_if_current lets the text go either way, so later calls, and any call after a
      // change, write the snapshot afresh.
      if (auto text = state->first_snapshot_reply.take_if_current(*snapshot)) {
        request.resolve(std::move(*text));
        break;
      }
    }
    answer_snapshot(request, snapshot);
    break;
  }
  case Command::save_settings: {
    const auto state = state_or_reject();
    if (!state) {
      break;
    }
    // The state is checked before the argument, so with no registered state the reply is the state
    // error even when the argument is also bad.
    auto settings = decode_required(request, "settings", read_settings_json_value);
    if (!settings) {
      request.reject(settings.error());
      break;
    }
    answer_snapshot(request, save_settings(*state, std::move(*settings)));
    break;
  }
  case Command::set_recording_state: {
    const auto state = state_or_reject();
    if (!state) {
      break;
    }
    auto status = decode_required(request, "status", read_recording_state_value);
    if (!status) {
      request.reject(status.error());
      break;
    }
    answer_snapshot(request, set_recording_state(*state, *status));
    break;
  }
  case Command::append_demo_transcript: {
    const auto state = state_or_reject();
    if (!state) {
      break;
    }
    auto mode = decode_required(request, "mode", read_capture_mode_value);
    if (!mode) {
      request.reject(mode.error());
      break;
    }
    answer_snapshot(request, append_demo_transcript(*state, *mode, app.desktop().clock));
    break;
  }
  case Command::run_engine_healthcheck:
    // Takes neither the state nor arguments.
    answer_worker(request, dictation::run_engine_healthcheck(), dictation::write_engine_health_json);
    break;
  case Command::list_audio_input_devices:
    answer_worker(request, dictation::list_audio_input_devices(), dictation::write_audio_input_device_list_json);
    break;
  case Command::record_and_transcribe_debug_clip: {
    const auto state = state_or_reject();
    if (!state) {
      break;
    }
    // durationSeconds is required and read as a double. deviceIndex is optional, and an absent key
    // gives an empty optional.
    auto duration = decode_argument<double>(request, "durationSeconds", true);
    if (!duration) {
      request.reject(duration.error());
      break;
    }
    auto device = decode_argument<std::optional<std::uint32_t>>(request, "deviceIndex", false);
    if (!device) {
      request.reject(device.error());
      break;
    }
    answer_worker(request, dictation::record_and_transcribe_debug_clip(*state, *duration, *device),
                  dictation::write_debug_clip_result_json);
    break;
  }
  // This case is never reached because of the early return; it keeps the switch covering every
  // enumerator.
  case Command::none:
    break;
  }
  // True for every known name, whether the request was resolved or rejected.
  return true;
}

} // namespace vantelo::app
