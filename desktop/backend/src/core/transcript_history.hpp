#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "platform/clock.hpp"

namespace vantelo::core {

// Puts a new entry at the front of the history: id "entry-{n}" with n the
// length before the insert plus one, created_at the local time now. The caller
// holds the snapshot lock.
void add_transcript_entry(AppSnapshot& snapshot, platform::Clock& clock, CaptureMode mode, std::string_view transcript,
                          bool inserted, std::uint64_t duration_ms);

// "%Y-%m-%d %H:%M:%S".
[[nodiscard]] std::string format_local_date_time(const platform::LocalDateTime& time);

} // namespace vantelo::core
