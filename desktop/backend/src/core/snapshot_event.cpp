#include "core/snapshot_event.hpp"

#include <iostream>

#include "core/snapshot_json.hpp"

namespace vantelo::core {

void emit_snapshot(const platform::AppHandle& app, const AppSnapshot& snapshot) {
  std::string payload = app.payload_buffer();
  write_app_snapshot_json(snapshot, payload);
  if (auto sent = app.emit("app-snapshot", std::move(payload)); !sent) {
    std::cerr << "failed to emit app snapshot: " << sent.error() << '\n' << std::flush;
  }
}

} // namespace vantelo::core
