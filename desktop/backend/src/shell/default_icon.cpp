#include "shell/default_icon.hpp"

#include <array>
#include <span>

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

// Draws the picture at side x side pixels into rgba; the shapes are laid out on
// a 16-unit grid, so at 16 pixels a unit is a pixel.
constexpr void draw_icon(std::uint32_t side, std::span<std::uint8_t> rgba) {
  constexpr int samples = 4;
  const double unit = 16.0 / side;
  for (std::uint32_t row = 0; row < side; ++row) {
    for (std::uint32_t column = 0; column < side; ++column) {
      Shape shape;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          const double x = (column + (sx + 0.5) / samples) * unit;
          const double y = (row + (sy + 0.5) / samples) * unit;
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
      const std::size_t at = (static_cast<std::size_t>(row) * side + column) * 4;
      rgba[at] = static_cast<std::uint8_t>(mix(15));
      rgba[at + 1] = static_cast<std::uint8_t>(mix(118));
      rgba[at + 2] = static_cast<std::uint8_t>(mix(110));
      rgba[at + 3] = static_cast<std::uint8_t>(255 * shape.disc / total);
    }
  }
}

constexpr std::array<std::uint8_t, default_icon_bytes> draw_default_icon() {
  std::array<std::uint8_t, default_icon_bytes> rgba{};
  draw_icon(default_icon_side, rgba);
  return rgba;
}

constexpr std::array<std::uint8_t, default_icon_bytes> icon = draw_default_icon();

} // namespace

std::span<const std::uint8_t, default_icon_bytes> default_window_icon_rgba() { return icon; }

std::vector<std::uint8_t> draw_default_icon_rgba(std::uint32_t side) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * side * 4);
  draw_icon(side, rgba);
  return rgba;
}

} // namespace vantelo::shell
