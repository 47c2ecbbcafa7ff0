#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/result.hpp"

namespace vantelo::dictation {

struct DictationState;

// One reply line of the recorder daemon; the ready line has the same form.
// Every key but `status` may be absent, and null counts as absent.
struct RecorderDaemonResponse {
  std::string status;
  std::optional<std::string> event;
  std::optional<bool> recording;
  std::optional<bool> auto_stopped;
  std::optional<std::string> output;
  std::optional<std::uint32_t> samplerate;
  std::optional<std::string> device;
  std::optional<double> duration_seconds;
  std::optional<std::uint64_t> written_frames;
  std::optional<std::uint64_t> silence_ms;
  std::optional<std::string> error;
};

// Reads one reply: an object (unknown keys skipped, `status` required) or an
// array of all eleven values in order, and nothing but JSON whitespace after it.
// Types are strict for every key, read or not.
[[nodiscard]] Result<RecorderDaemonResponse> read_recorder_daemon_response_json(
    std::string_view text);

// A request: a JSON object whose keys are kept sorted, so they are written in
// ascending byte order.
using DaemonRequestValue = std::variant<std::nullptr_t, std::string, std::uint64_t>;
using DaemonRequest = std::map<std::string, DaemonRequestValue>;

// Starts recording into `output`. `device` is the input device index, sent as
// its decimal digits or null; `silence_timeout_ms` 0 means no silence stop.
[[nodiscard]] DaemonRequest make_start_request(const std::filesystem::path& output,
                                               std::optional<std::uint32_t> device,
                                               std::uint32_t silence_timeout_ms);
[[nodiscard]] DaemonRequest make_stop_request();
[[nodiscard]] DaemonRequest make_status_request();

// The request in compact JSON followed by one line feed.
[[nodiscard]] std::string write_daemon_request_line(const DaemonRequest& request);

// One request and its reply, under the recorder_daemon lock for the whole
// round trip; starts the daemon first when none is held, the held one has
// exited or its state cannot be queried. A reply whose status is not "ok"
// fails with its `error` (or "recorder daemon command failed").
[[nodiscard]] Result<RecorderDaemonResponse> send_daemon_command(DictationState& state, DaemonRequest request);

} // namespace vantelo::dictation
