// Build-time tool: compresses every file of the front-end build into a C++
// source holding a constant perfect-hash table, and the hash texts of the
// scripts that the shell document loads.
//
//   embed_assets --dist <folder> --output <file.cpp> --function <ns::name>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <numeric>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "shell/perfect_hash.hpp"

namespace fs = std::filesystem;
using vantelo::shell::asset_key_hash;
using vantelo::shell::perfect_hash_slot;

namespace {

constexpr int brotli_window_bits = 22;

struct Asset {
  std::string key;
  std::string plain;
  std::vector<std::uint8_t> stored;
};

struct Layout {
  std::vector<std::uint32_t> displacements;
  std::vector<int> slots;  // asset index, or -1
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "embed_assets: " << message << '\n';
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fail("cannot read " + path.string());
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> compress(const std::string& plain) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, brotli_window_bits, BROTLI_MODE_GENERIC, plain.size(),
                            reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()) == BROTLI_FALSE) {
    fail("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string script_hash_text(const std::string& plain) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), digest.data());
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> base64{};
  const int length = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data()), static_cast<std::size_t>(length)) + "'";
}

// The keys of the local scripts that the shell document loads by address.
std::vector<std::string> scripts_of(const std::string& html) {
  std::vector<std::string> keys;
  static const std::regex script_tag(R"(<script\b[^>]*\bsrc\s*=\s*["']([^"']+)["'])", std::regex::icase);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script_tag); it != std::sregex_iterator(); ++it) {
    std::string src = (*it)[1].str();
    if (src.find("://") != std::string::npos || src.starts_with("//")) {
      continue;
    }
    if (src.starts_with("./")) {
      src.erase(0, 1);
    }
    if (!src.starts_with('/')) {
      src.insert(0, "/");
    }
    keys.push_back(src);
  }
  return keys;
}

// Hash and displace: buckets, largest first, each get the first displacement
// that puts all their keys into free slots. Grows the table until that works.
Layout lay_out(const std::vector<Asset>& assets) {
  const std::size_t count = assets.size();
  for (std::size_t slot_count = std::max<std::size_t>(count, 1);; ++slot_count) {
    const std::size_t bucket_count = std::max<std::size_t>((count + 1) / 2, 1);
    std::vector<std::vector<int>> buckets(bucket_count);
    for (std::size_t i = 0; i < count; ++i) {
      buckets[asset_key_hash(assets[i].key, 0) % bucket_count].push_back(static_cast<int>(i));
    }
    std::vector<std::size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    Layout layout{std::vector<std::uint32_t>(bucket_count, 0), std::vector<int>(slot_count, -1)};
    bool placed_all = true;
    for (const std::size_t bucket : order) {
      if (buckets[bucket].empty()) {
        continue;
      }
      bool placed = false;
      for (std::uint32_t displacement = 0; displacement < 100000 && !placed; ++displacement) {
        layout.displacements[bucket] = displacement;
        std::vector<std::size_t> taken;
        bool fits = true;
        for (const int index : buckets[bucket]) {
          const std::size_t slot = perfect_hash_slot(assets[static_cast<std::size_t>(index)].key, layout.displacements, slot_count);
          if (layout.slots[slot] != -1 || std::find(taken.begin(), taken.end(), slot) != taken.end()) {
            fits = false;
            break;
          }
          taken.push_back(slot);
        }
        if (fits) {
          for (std::size_t k = 0; k < taken.size(); ++k) {
            layout.slots[taken[k]] = buckets[bucket][k];
          }
          placed = true;
        }
      }
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) {
      return layout;
    }
  }
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      std::array<char, 8> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "\\%03o", static_cast<unsigned char>(c));
      out += escaped.data();
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string generate(const std::vector<Asset>& assets, const Layout& layout, const std::vector<std::string>& hashes,
                     const std::string& function) {
  const std::size_t split = function.rfind("::");
  const std::string space = split == std::string::npos ? "" : function.substr(0, split);
  const std::string name = split == std::string::npos ? function : function.substr(split + 2);

  std::ostringstream out;
  out << "// Generated by embed_assets from the front-end build; do not edit.\n"
      << "#include <cstdint>\n\n#include \"shell/embedded_assets.hpp\"\n\nnamespace {\n\n"
      << "using vantelo::platform::CspHash;\nusing vantelo::shell::EmbeddedAsset;\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].key << ": " << assets[i].plain.size() << " plain bytes\n"
        << "constexpr std::uint8_t stored_" << i << "[] = {";
    for (std::size_t b = 0; b < assets[i].stored.size(); ++b) {
      out << (b % 20 == 0 ? "\n  " : "") << static_cast<unsigned>(assets[i].stored[b]) << ',';
    }
    out << "\n};\n\n";
  }
  out << "constexpr EmbeddedAsset slots[] = {\n";
  for (const int index : layout.slots) {
    if (index < 0) {
      out << "  {},\n";
    } else {
      out << "  {" << cpp_string(assets[static_cast<std::size_t>(index)].key) << ", stored_" << index << "},\n";
    }
  }
  out << "};\n\nconstexpr std::uint32_t displacements[] = {";
  for (const std::uint32_t d : layout.displacements) {
    out << d << "U, ";
  }
  out << "};\n\n";
  if (hashes.empty()) {
    out << "constexpr std::span<const CspHash> script_hashes{};\n\n";
  } else {
    out << "constexpr CspHash script_hashes[] = {\n";
    for (const auto& hash : hashes) {
      out << "  {CspHash::Kind::script, " << cpp_string(hash) << "},\n";
    }
    out << "};\n\n";
  }
  out << "constexpr vantelo::shell::EmbeddedTableData table{slots, displacements, script_hashes, {}};\n\n"
      << "} // namespace\n\n";
  if (!space.empty()) {
    out << "namespace " << space << " {\n";
  }
  out << "const vantelo::shell::EmbeddedTableData& " << name << "() { return table; }\n";
  if (!space.empty()) {
    out << "} // namespace " << space << "\n";
  }
  return out.str();
}

int run(int argc, char** argv) {
  std::optional<fs::path> dist;
  std::optional<fs::path> output;
  std::string function = "vantelo::shell::compiled_front_end";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--dist") {
      dist = argv[i + 1];
    } else if (flag == "--output") {
      output = argv[i + 1];
    } else if (flag == "--function") {
      function = argv[i + 1];
    } else {
      fail("unknown option " + std::string(flag));
    }
  }
  if (!dist || !output) {
    fail("usage: embed_assets --dist <folder> --output <file.cpp> [--function <ns::name>]");
  }
  if (!fs::is_directory(*dist)) {
    fail("no front-end build at " + dist->string());
  }

  std::vector<Asset> assets;
  for (const auto& entry : fs::recursive_directory_iterator(*dist)) {
    if (entry.is_regular_file()) {
      Asset asset;
      asset.key = "/" + fs::relative(entry.path(), *dist).generic_string();
      asset.plain = read_file(entry.path());
      asset.stored = compress(asset.plain);
      assets.push_back(std::move(asset));
    }
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });

  std::vector<std::string> hashes;
  const auto index = std::find_if(assets.begin(), assets.end(), [](const Asset& a) { return a.key == "/index.html"; });
  if (index == assets.end()) {
    fail("the front-end build has no index.html");
  }
  for (const auto& key : scripts_of(index->plain)) {
    const auto script = std::find_if(assets.begin(), assets.end(), [&](const Asset& a) { return a.key == key; });
    if (script == assets.end()) {
      fail("index.html loads " + key + ", which the build does not hold");
    }
    hashes.push_back(script_hash_text(script->plain));
  }

  const std::string text = generate(assets, lay_out(assets), hashes, function);
  // A bare file name has no parent to create.
  if (const auto parent = output->parent_path(); !parent.empty()) {
    fs::create_directories(parent);
  }
  std::ofstream out(*output, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    fail("cannot write " + output->string());
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  // Folder walks and writes report their failures as exceptions; a build
  // step should name the path and fail, not abort.
  try {
    return run(argc, argv);
  } catch (const fs::filesystem_error& error) {
    fail(error.what());
  }
}
