#include "dictation/recorder_daemon.hpp"

#include "core/unicode_text.hpp"
#include "dictation/daemon_protocol.hpp"
#include "dictation/dictation_state.hpp"
#include "dictation/project_paths.hpp"
#include "platform/child_process.hpp"

namespace vantelo::dictation {
namespace {

// A reply line as the reader reads it: Unicode white space around it is not
// part of the value.
Result<RecorderDaemonResponse> parse_line(const std::string& line) {
  return read_recorder_daemon_response_json(core::trim_unicode_white_space(line));
}

bool daemon_needs_start(std::optional<RecorderDaemon>& slot) {
  if (!slot) {
    return true;
  }
  const auto status = slot->child.poll_exit();
  // A child whose state cannot be queried is replaced like an exited one.
  return !status || *status == platform::PipedChild::Status::exited;
}

} // namespace

Result<RecorderDaemon> start_recorder_daemon() {
  auto python = TRY(resolve_python_path());
  auto script = TRY(resolve_worker_script_path());
  auto child = TRY(
      platform::PipedChild::spawn({platform::path_argument(python), platform::path_argument(script), "recorder-daemon"}));
  // From here on every failure drops the child: our pipe ends and handle close,
  // the worker itself is left alone.
  if (!child.has_stdin()) {
    return std::unexpected("recorder daemon stdin was unavailable");
  }
  if (!child.has_stdout()) {
    return std::unexpected("recorder daemon stdout was unavailable");
  }
  RecorderDaemon daemon{std::move(child), LineReader()};
  auto line = TRY(daemon.stdout_reader.read_line(daemon.child));
  if (line.empty()) {
    return std::unexpected("recorder daemon exited before reporting ready state");
  }
  auto ready = TRY(parse_line(line));
  if (ready.status != "ok" || ready.event != "ready") {
    return std::unexpected(ready.error.value_or("recorder daemon did not start cleanly"));
  }
  return daemon;
}

Result<RecorderDaemonResponse> send_daemon_command(DictationState& state, DaemonRequest request) {
  auto guard = TRY(state.recorder_daemon.lock());
  std::optional<RecorderDaemon>& slot = *guard;

  if (daemon_needs_start(slot)) {
    auto started = TRY(start_recorder_daemon());
    // Only a successful start lets go of the old daemon.
    slot.reset();
    slot.emplace(std::move(started));
  }
  if (!slot) {
    return std::unexpected("recorder daemon was unavailable");
  }

  TRY(slot->child.write_all(write_daemon_request_line(request)));
  auto line = TRY(slot->stdout_reader.read_line(slot->child));
  if (line.empty()) {
    slot.reset();
    return std::unexpected("recorder daemon closed before responding");
  }
  auto reply = TRY(parse_line(line));
  if (reply.status != "ok") {
    return std::unexpected(reply.error.value_or("recorder daemon command failed"));
  }
  return reply;
}

} // namespace vantelo::dictation
