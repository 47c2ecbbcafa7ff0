#include "core/snapshot_event.hpp"

#include <iostream>

#include "core/snapshot_json.hpp"

namespace vantelo::core {

void emit_snapshot(const platform::AppHandle& app, const AppSnapshot& snapshot) {
  if (auto sent = app.emit("app-snapshot", write_app_snapshot_json(snapshot)); !sent) {
    std::cerr << "failed to emit app snapshot: " << sent.error() << '\n' << std::flush;
  }
}

} // namespace vantelo::core
