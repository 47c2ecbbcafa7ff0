#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/shell_context.hpp"

namespace vantelo::shell {

// One file of the front-end build: its key ("/" and its path) and its bytes as
// one Brotli stream.
struct EmbeddedAsset {
  std::string_view path;
  std::span<const std::uint8_t> data;
};

struct PageHashes {
  std::string_view html_path;
  std::span<const platform::CspHash> hashes;
};

// The compiled-in table as the build tool lays it out: `slots` is a perfect-hash
// map (empty slots have an empty path) read through `displacements`.
struct EmbeddedTableData {
  std::span<const EmbeddedAsset> slots;
  std::span<const std::uint32_t> displacements;
  std::span<const platform::CspHash> script_hashes;
  std::span<const PageHashes> page_script_hashes;
};

// The table generated from desktop/dist when the program is built.
[[nodiscard]] const EmbeddedTableData& compiled_front_end();

// The embedded front-end files behind the shell's asset-provider interface.
// Immutable and shared by any number of threads.
class EmbeddedAssetTable final : public platform::AssetProvider {
public:
  explicit EmbeddedAssetTable(const EmbeddedTableData& data) : m_data(&data) {}

  [[nodiscard]] const EmbeddedAsset* find(std::string_view key) const;
  // Decompresses afresh into a buffer of its own; a stream that fails to
  // decompress is treated as an absent key.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> read_asset(std::string_view key) const override;
  void each_asset(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const override;
  [[nodiscard]] std::vector<platform::CspHash> asset_hashes_for(std::string_view html_path) const override;

private:
  const EmbeddedTableData* m_data;
};

// The plain bytes of one Brotli stream, or nothing when it is not a complete,
// valid stream.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decompress_brotli(std::span<const std::uint8_t> stored);

} // namespace vantelo::shell
