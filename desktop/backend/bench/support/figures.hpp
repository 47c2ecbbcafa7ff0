#pragma once

// The small arithmetic and the exit every benchmark shares.

#include <chrono>
#include <string>
#include <vector>

namespace vantelo::bench {

using Clock = std::chrono::steady_clock;

[[nodiscard]] double ms_between(Clock::time_point from, Clock::time_point to);

// A steady clock's reading in seconds, to compare with the monotonic times
// other processes write in their logs.
[[nodiscard]] double seconds_of(Clock::time_point at);

// The middle sample (the mean of the two middle ones for an even count); 0
// for none.
[[nodiscard]] double median(std::vector<double> samples);

// Ends the benchmark with what went wrong, after the figures printed so far.
[[noreturn]] void fail(const std::string& what);

} // namespace vantelo::bench
