#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantelo::platform {

// The name of a temporary a durable replace writes beside a file:
// "<name>.<16 hex digits>.tmp", the digits from 64 random bits of the caller.
[[nodiscard]] std::string unique_temporary_name(std::string_view name, std::uint64_t random_bits);

// Whether `candidate` is such a temporary of `name`, or "<name>.tmp", the fixed
// name earlier versions used.
[[nodiscard]] bool is_temporary_name_of(std::string_view candidate, std::string_view name);

} // namespace vantelo::platform
