#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantelo::shell {

inline constexpr std::uint32_t default_icon_side = 16;
inline constexpr std::size_t default_icon_bytes = default_icon_side * default_icon_side * 4;

// The default window icon: 16 x 16 RGBA pixels, rows top to bottom, constant data.
[[nodiscard]] std::span<const std::uint8_t, default_icon_bytes> default_window_icon_rgba();

// The same picture drawn at side x side pixels (the executable's icon images),
// in the same layout; at 16 it equals the default window icon.
[[nodiscard]] std::vector<std::uint8_t> draw_default_icon_rgba(std::uint32_t side);

} // namespace vantelo::shell
