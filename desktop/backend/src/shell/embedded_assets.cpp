/*
 * Serves the compiled-in front-end files. A key is hashed to one slot of a perfect-hash table and
 * confirmed by comparing the stored path. Its Brotli stream is decompressed on each read. The
 * content-security hashes for a page are the table's global script hashes followed by that page's
 * own.
 */
#include "shell/embedded_assets.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

#include <brotli/decode.h>

#include "shell/perfect_hash.hpp"

namespace vantelo::shell {
namespace {

constexpr std::size_t buffer_size = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

} // namespace

// Feeds the stream to the decoder in chunks of up to 4096 bytes and appends each round's output,
// at most 4096 bytes, to the result.
std::optional<std::vector<std::uint8_t>> decompress_brotli(std::span<const std::uint8_t> stored) {
  const std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> plain;
  plain.reserve(stored.size());
  std::array<std::uint8_t, buffer_size> output{};
  std::size_t offset = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = stored.data();
  for (;;) {
    // A new chunk is taken only once the decoder has consumed the last one; 10000 stored bytes go
    // in as 4096, 4096 and 1808.
    if (available_in == 0) {
      next_in = stored.data() + offset;
      available_in = std::min(buffer_size, stored.size() - offset);
      offset += available_in;
    }
    std::size_t available_out = output.size();
    std::uint8_t* next_out = output.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    plain.insert(plain.end(), output.data(), next_out);
    switch (result) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      // Bytes after the end of the stream make it no stream of one file.
      if (available_in != 0 || offset != stored.size()) {
        return std::nullopt;
      }
      return plain;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      // Every stored byte has been handed over, yet the decoder wants more, so the stream is
      // truncated.
      if (offset == stored.size()) {
        return std::nullopt;
      }
      break;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      break;
    case BROTLI_DECODER_RESULT_ERROR:
    default:
      return std::nullopt;
    }
  }
}

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view key) const {
  // Empty spans would make the hash's modulo divide by zero, and an empty key would otherwise
  // match an empty slot's empty path.
  if (m_data->slots.empty() || m_data->displacements.empty() || key.empty()) {
    return nullptr;
  }
  const EmbeddedAsset& slot = m_data->slots[perfect_hash_slot(key, m_data->displacements, m_data->slots.size())];
  // A key outside the table still lands on some slot, so the path comparison is what rejects it.
  return slot.path == key ? &slot : nullptr;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::read_asset(std::string_view key) const {
  const EmbeddedAsset* asset = find(key);
  if (asset == nullptr) {
    return std::nullopt;
  }
  return decompress_brotli(asset->data);
}

void EmbeddedAssetTable::each_asset(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const {
  for (const EmbeddedAsset& slot : m_data->slots) {
    // The visitor receives the compressed bytes, not the decompressed content.
    if (!slot.path.empty()) {
      visit(slot.path, slot.data);
    }
  }
}

std::vector<platform::CspHash> EmbeddedAssetTable::asset_hashes_for(std::string_view html_path) const {
  std::vector<platform::CspHash> hashes(m_data->script_hashes.begin(), m_data->script_hashes.end());
  for (const PageHashes& page : m_data->page_script_hashes) {
    if (page.html_path == html_path) {
      hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
    }
  }
  return hashes;
}

} // namespace vantelo::shell
