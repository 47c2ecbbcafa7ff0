#pragma once

#include "core/records.hpp"
#include "platform/app_handle.hpp"

namespace vantelo::core {

// Sends "app-snapshot" with the snapshot as compact JSON to every listener; a
// failure is only written to the standard error stream. Takes no lock.
void emit_snapshot(const platform::AppHandle& app, const AppSnapshot& snapshot);

} // namespace vantelo::core
