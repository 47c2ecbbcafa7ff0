#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vantelo::shell {

// The hash of the embedded-file table, shared by the build tool that lays the
// table out and the lookup that reads it. FNV-1a over the key's bytes, started
// from the seed and finished with a 32-bit avalanche so that seeds differ.
[[nodiscard]] constexpr std::uint32_t asset_key_hash(std::string_view key, std::uint32_t seed) {
  std::uint32_t h = 2166136261U ^ (seed * 0x9E3779B9U);
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619U;
  }
  h ^= h >> 16;
  h *= 0x85EBCA6BU;
  h ^= h >> 13;
  h *= 0xC2B2AE35U;
  h ^= h >> 16;
  return h;
}

// Hash and displace: the key's bucket picks a displacement, which seeds the
// hash that gives its slot. The build tool chooses the displacements so that
// every key of the table lands in a slot of its own.
[[nodiscard]] constexpr std::size_t perfect_hash_slot(std::string_view key, std::span<const std::uint32_t> displacements,
                                                      std::size_t slot_count) {
  const std::uint32_t bucket = asset_key_hash(key, 0) % static_cast<std::uint32_t>(displacements.size());
  return asset_key_hash(key, displacements[bucket] + 1) % slot_count;
}

} // namespace vantelo::shell
