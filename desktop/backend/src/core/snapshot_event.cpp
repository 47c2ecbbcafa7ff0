#include "core/snapshot_event.hpp"

#include <iostream>

#include "core/snapshot_json.hpp"
#include "core/state_file.hpp"
#include "platform/thread.hpp"

namespace vantelo::core {
namespace {

// Into the shell's buffer, which it sizes from the payloads it has sent.
std::string write_payload(const platform::AppHandle& app, const AppSnapshot& snapshot) {
  std::string payload = app.payload_buffer();
  write_app_snapshot_json(snapshot, payload);
  return payload;
}

void send_payload(const platform::AppHandle& app, std::string payload) {
  if (auto sent = app.emit("app-snapshot", std::move(payload)); !sent) {
    std::cerr << "failed to emit app snapshot: " << sent.error() << '\n' << std::flush;
  }
}

} // namespace

void emit_snapshot(const platform::AppHandle& app, const AppSnapshot& snapshot) {
  send_payload(app, write_payload(app, snapshot));
}

Result<AppSnapshot> save_and_emit_snapshot(const platform::AppHandle& app, SnapshotStore& state, AppSnapshot copy,
                                           const SaveHooks& hooks) {
  std::string payload;
  Result<void> saved;
  const auto save = [&] {
    saved = persist_state(state);
    if (hooks.saved) {
      hooks.saved(saved);
    }
  };
  {
    // With no thread to spare the text is written first, then the save runs.
    const auto writer = platform::start_thread_or_run_inline([&] { payload = write_payload(app, copy); });
    save();
  }
  TRY(std::move(saved));
  if (hooks.before_sending) {
    hooks.before_sending();
  }
  send_payload(app, std::move(payload));
  return copy;
}

} // namespace vantelo::core
