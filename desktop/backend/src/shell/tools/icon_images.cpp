// Build-time tool: writes the executable's application icon as an .ico file
// from the artwork of the default window icon: 16, 32 and 128 pixels as 32-bit
// bitmaps and 256 pixels as PNG data, the layout Windows expects of an icon
// group.
//
//   icon_images <output.ico>

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/default_icon.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

void put32_big_endian(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// An icon image in bitmap form: the header with the height of colour and mask
// together, BGRA rows bottom to top, then the 1-bit mask (set where the pixel
// is fully transparent, for renderers that ignore alpha).
Bytes bitmap_image(std::uint32_t side, const Bytes& rgba) {
  const std::uint32_t mask_row = (side + 31) / 32 * 4;
  Bytes out;
  put32(out, 40);
  put32(out, side);
  put32(out, side * 2);
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);  // uncompressed
  put32(out, side * side * 4 + mask_row * side);
  for (int unused = 0; unused < 4; ++unused) {
    put32(out, 0);
  }
  for (std::uint32_t row = side; row-- > 0;) {
    for (std::uint32_t column = 0; column < side; ++column) {
      const std::size_t at = (static_cast<std::size_t>(row) * side + column) * 4;
      out.insert(out.end(), {rgba[at + 2], rgba[at + 1], rgba[at], rgba[at + 3]});
    }
  }
  for (std::uint32_t row = side; row-- > 0;) {
    Bytes bits(mask_row, 0);
    for (std::uint32_t column = 0; column < side; ++column) {
      if (rgba[(static_cast<std::size_t>(row) * side + column) * 4 + 3] == 0) {
        bits[column / 8] |= static_cast<std::uint8_t>(0x80 >> (column % 8));
      }
    }
    out.insert(out.end(), bits.begin(), bits.end());
  }
  return out;
}

void png_chunk(Bytes& out, std::string_view type, const Bytes& data) {
  put32_big_endian(out, static_cast<std::uint32_t>(data.size()));
  Bytes typed(type.begin(), type.end());
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  put32_big_endian(out, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// An icon image in PNG form: 8-bit RGBA, every row unfiltered.
Bytes png_image(std::uint32_t side, const Bytes& rgba) {
  Bytes raw;
  for (std::uint32_t row = 0; row < side; ++row) {
    raw.push_back(0);
    const auto begin = rgba.begin() + static_cast<std::ptrdiff_t>(row) * side * 4;
    raw.insert(raw.end(), begin, begin + static_cast<std::ptrdiff_t>(side) * 4);
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) {
    std::cerr << "icon_images: compression failed\n";
    std::exit(1);
  }
  packed.resize(packed_size);

  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  put32_big_endian(header, side);
  put32_big_endian(header, side);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter choice, no interlace
  png_chunk(out, "IHDR", header);
  png_chunk(out, "IDAT", packed);
  png_chunk(out, "IEND", {});
  return out;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: icon_images <output.ico>\n";
    return 1;
  }
  struct Image {
    std::uint32_t side;
    Bytes data;
  };
  std::vector<Image> images;
  for (const std::uint32_t side : {16U, 32U, 128U}) {
    images.push_back({side, bitmap_image(side, vantelo::shell::draw_default_icon_rgba(side))});
  }
  images.push_back({256, png_image(256, vantelo::shell::draw_default_icon_rgba(256))});

  Bytes out;
  put16(out, 0);
  put16(out, 1);  // icon
  put16(out, static_cast<std::uint32_t>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const auto& image : images) {
    out.push_back(static_cast<std::uint8_t>(image.side == 256 ? 0 : image.side));  // 0 means 256
    out.push_back(static_cast<std::uint8_t>(image.side == 256 ? 0 : image.side));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16(out, 1);   // planes
    put16(out, 32);  // bits a pixel
    put32(out, static_cast<std::uint32_t>(image.data.size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(image.data.size());
  }
  for (const auto& image : images) {
    out.insert(out.end(), image.data.begin(), image.data.end());
  }

  const std::filesystem::path output(argv[1]);
  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!file) {
    std::cerr << "icon_images: cannot write " << output.string() << '\n';
    return 1;
  }
  return 0;
}
