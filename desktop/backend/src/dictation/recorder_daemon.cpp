#include "dictation/recorder_daemon.hpp"

#include "core/unicode_text.hpp"
#include "dictation/daemon_protocol.hpp"
#include "dictation/dictation_state.hpp"
#include "dictation/project_paths.hpp"
#include "platform/child_process.hpp"

namespace vantelo::dictation {
namespace {

using Failure = std::unexpected<std::string>;

// A reply line as the reader reads it: Unicode white space around it is not
// part of the value.
std::expected<RecorderDaemonResponse, std::string> parse_line(const std::string& line) {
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

std::expected<RecorderDaemon, std::string> start_recorder_daemon() {
  auto python = resolve_python_path();
  if (!python) {
    return Failure(std::move(python.error()));
  }
  auto script = resolve_worker_script_path();
  if (!script) {
    return Failure(std::move(script.error()));
  }
  auto child = platform::PipedChild::spawn({platform::path_argument(*python), platform::path_argument(*script), "recorder-daemon"});
  if (!child) {
    return Failure(std::move(child.error()));
  }
  // From here on every failure drops the child: our pipe ends and handle close,
  // the worker itself is left alone.
  if (!child->has_stdin()) {
    return Failure(std::string("recorder daemon stdin was unavailable"));
  }
  if (!child->has_stdout()) {
    return Failure(std::string("recorder daemon stdout was unavailable"));
  }
  RecorderDaemon daemon{std::move(*child), LineReader()};
  auto line = daemon.stdout_reader.read_line(daemon.child);
  if (!line) {
    return Failure(std::move(line.error()));
  }
  if (line->empty()) {
    return Failure(std::string("recorder daemon exited before reporting ready state"));
  }
  auto ready = parse_line(*line);
  if (!ready) {
    return Failure(std::move(ready.error()));
  }
  if (ready->status != "ok" || ready->event != "ready") {
    return Failure(ready->error.value_or("recorder daemon did not start cleanly"));
  }
  return daemon;
}

std::expected<RecorderDaemonResponse, std::string> send_daemon_command(DictationState& state, DaemonRequest request) {
  auto guard = state.recorder_daemon.lock();
  if (!guard) {
    return Failure(std::move(guard.error()));
  }
  std::optional<RecorderDaemon>& slot = **guard;

  if (daemon_needs_start(slot)) {
    auto started = start_recorder_daemon();
    if (!started) {
      return Failure(std::move(started.error()));
    }
    // Only a successful start lets go of the old daemon.
    slot.reset();
    slot.emplace(std::move(*started));
  }
  if (!slot) {
    return Failure(std::string("recorder daemon was unavailable"));
  }

  if (auto written = slot->child.write_all(write_daemon_request_line(request)); !written) {
    return Failure(std::move(written.error()));
  }
  auto line = slot->stdout_reader.read_line(slot->child);
  if (!line) {
    return Failure(std::move(line.error()));
  }
  if (line->empty()) {
    slot.reset();
    return Failure(std::string("recorder daemon closed before responding"));
  }
  auto reply = parse_line(*line);
  if (!reply) {
    return Failure(std::move(reply.error()));
  }
  if (reply->status != "ok") {
    return Failure(reply->error.value_or("recorder daemon command failed"));
  }
  return reply;
}

} // namespace vantelo::dictation
