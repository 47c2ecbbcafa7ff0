#include "shell/default_icon.hpp"

#include <array>

namespace vantelo::shell {
namespace {

// A white microphone on a teal disc, drawn at compile time with 4 x 4
// samples a pixel so that the edges are smooth.
struct Shape {
  // Coverage in samples (0..16) of the disc and of the microphone.
  int disc = 0;
  int glyph = 0;
};

constexpr bool in_disc(double x, double y) {
  const double dx = x - 8.0;
  const double dy = y - 8.0;
  return dx * dx + dy * dy <= 7.6 * 7.6;
}

constexpr bool in_capsule(double x, double y) {
  // A rounded bar from (8, 4.6) to (8, 8.4) with radius 1.9.
  const double cy = y < 4.6 ? 4.6 : (y > 8.4 ? 8.4 : y);
  const double dx = x - 8.0;
  const double dy = y - cy;
  return dx * dx + dy * dy <= 1.9 * 1.9;
}

constexpr bool in_glyph(double x, double y) {
  if (in_capsule(x, y)) {
    return true;
  }
  // The holder: the lower half of a ring around the capsule.
  const double dx = x - 8.0;
  const double dy = y - 8.2;
  const double r2 = dx * dx + dy * dy;
  if (y >= 8.2 && r2 >= 2.9 * 2.9 && r2 <= 4.0 * 4.0) {
    return true;
  }
  // The stem and the foot.
  if (x >= 7.4 && x <= 8.6 && y >= 11.8 && y <= 12.8) {
    return true;
  }
  return x >= 5.4 && x <= 10.6 && y >= 12.6 && y <= 13.6;
}

constexpr std::array<std::uint8_t, default_icon_bytes> draw_icon() {
  std::array<std::uint8_t, default_icon_bytes> rgba{};
  constexpr int samples = 4;
  for (std::uint32_t row = 0; row < default_icon_side; ++row) {
    for (std::uint32_t column = 0; column < default_icon_side; ++column) {
      Shape shape;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          const double x = column + (sx + 0.5) / samples;
          const double y = row + (sy + 0.5) / samples;
          if (in_disc(x, y)) {
            ++shape.disc;
            if (in_glyph(x, y)) {
              ++shape.glyph;
            }
          }
        }
      }
      // Teal 15,118,110 mixed with white by the glyph's share of the disc.
      const int total = samples * samples;
      const auto mix = [&](int teal) {
        return shape.disc == 0 ? 0 : (teal * (shape.disc - shape.glyph) + 255 * shape.glyph) / shape.disc;
      };
      const std::size_t at = (row * default_icon_side + column) * 4;
      rgba[at] = static_cast<std::uint8_t>(mix(15));
      rgba[at + 1] = static_cast<std::uint8_t>(mix(118));
      rgba[at + 2] = static_cast<std::uint8_t>(mix(110));
      rgba[at + 3] = static_cast<std::uint8_t>(255 * shape.disc / total);
    }
  }
  return rgba;
}

constexpr std::array<std::uint8_t, default_icon_bytes> icon = draw_icon();

} // namespace

std::span<const std::uint8_t, default_icon_bytes> default_window_icon_rgba() { return icon; }

} // namespace vantelo::shell
