/*
 * Checks how front-end requests are resolved and how embedded assets are read back.
 * serve_front_end_request maps a request path to a stored key, falls back to the shell document
 * /index.html, and picks a content type. EmbeddedAssetTable holds Brotli streams: read_asset
 * decompresses them, each_asset hands them over as stored, and asset_hashes_for derives a CSP
 * script hash. Four tests share the table that table() builds from test_front_end() and compare
 * its output with the plain files under placeholder. The others use a map provider, a one-slot
 * table or decompress_brotli directly to reach decoding and failure paths.
 */
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "platform/front_end_request.hpp"
#include "shell/embedded_assets.hpp"

namespace vantelo::shell::testing {
const EmbeddedTableData& test_front_end();
}

namespace {

using vantelo::platform::serve_front_end_request;
using vantelo::shell::EmbeddedAsset;
using vantelo::shell::EmbeddedAssetTable;
using vantelo::shell::EmbeddedTableData;

// Plain copies of the embedded files; every body and hash is checked against these bytes.
const std::filesystem::path placeholder = std::filesystem::path(VANTELO_SOURCE_DIR) / "desktop/backend/tests/shell/placeholder-dist";

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector, so a
// comparison against it fails rather than throwing.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Quality 5 with a 22-bit window; the output buffer is the encoder's worst-case bound plus a
// margin, size goes in as capacity and comes back as bytes written, then the vector is trimmed to
// it.
std::vector<std::uint8_t> compress(std::string_view plain) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// Built once on first call and shared by every test that uses it.
const EmbeddedAssetTable& table() {
  static const EmbeddedAssetTable assets(vantelo::shell::testing::test_front_end());
  return assets;
}

TEST(ServeFrontEndRequest, FindsTheFileOrFallsBackToTheShellDocument) {
  struct Case {
    const char* request;
    const char* served_file;
    const char* content_type;
  };
  // A trailing slash is dropped, %2F decodes to a slash, and a path with no file of its own
  // (/settings) gets the shell document with text/html.
  const std::array<Case, 10> cases{{
      {"/", "index.html", "text/html"},
      {"", "index.html", "text/html"},
      {"/index.html", "index.html", "text/html"},
      {"index.html", "index.html", "text/html"},
      {"/assets/index-test.css/", "assets/index-test.css", "text/css"},
      {"/assets%2Findex-test.css", "assets/index-test.css", "text/css"},
      {"/assets/index-test.js", "assets/index-test.js", "text/javascript"},
      {"/favicon.svg", "favicon.svg", "image/svg+xml"},
      {"/settings", "index.html", "text/html"},
      {"/INDEX.HTML", "index.html", "text/html"},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto response = serve_front_end_request(table(), c.request);
    ASSERT_TRUE(response.has_value());
    // Byte-for-byte equality with the plain file shows the body was decompressed, not served as
    // stored.
    EXPECT_EQ(response->body, file_bytes(placeholder / c.served_file));
    EXPECT_EQ(response->content_type, c.content_type);
  }
}

TEST(ServeFrontEndRequest, NormalisesKeysAndDecodesPercentEscapesLossily) {
  // Backslashes become slashes, "." segments and repeated or trailing slashes go, ".." stays, and
  // the empty key becomes "/".
  EXPECT_EQ(vantelo::platform::asset_key_for("assets\\.\\x.css"), "/assets/x.css");
  EXPECT_EQ(vantelo::platform::asset_key_for("//a/./../b/"), "/a/../b");
  EXPECT_EQ(vantelo::platform::asset_key_for(""), "/");

  // A map of its own holds keys that the decoding has to produce exactly.
  class MapAssets final : public vantelo::platform::AssetProvider {
  public:
    // Looks up the key exactly as given, so each request below must decode to one of these keys
    // character for character.
    std::optional<std::vector<std::uint8_t>> read_asset(std::string_view key) const override {
      const auto found = files.find(std::string(key));
      if (found == files.end()) {
        return std::nullopt;
      }
      return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
    }
    void each_asset(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
    std::vector<vantelo::platform::CspHash> asset_hashes_for(std::string_view) const override { return {}; }
    std::map<std::string, std::string> files;
  };
  MapAssets assets;
  assets.files = {{"/index.html", "shell \xFF document"},
                  {"/\xEF\xBF\xBD.svg", "replaced"},
                  {"/a b.js", "spaced"},
                  {"/about.html", "about"},
                  {"/docs/index.html", "docs"},
                  {"/100%zz.css", "kept"}};

  const auto body = [&](std::string_view request) {
    const auto response = serve_front_end_request(assets, request);
    return response ? text(response->body) : std::string("<none>");
  };
  // %FF is not valid UTF-8 and decodes to U+FFFD; /about reaches /about.html, /docs/ reaches
  // /docs/index.html, and %zz is not a hex escape so it stays literal.
  EXPECT_EQ(body("/%FF.svg"), "replaced");
  EXPECT_EQ(body("/a%20b.js"), "spaced");
  EXPECT_EQ(body("/about"), "about");
  EXPECT_EQ(body("/docs/"), "docs");
  EXPECT_EQ(body("/100%zz.css"), "kept");
  // The shell document is text: its invalid bytes are replaced.
  EXPECT_EQ(body("/nowhere"), "shell \xEF\xBF\xBD document");
  // The content type follows the key that was found, /about.html, not the request.
  EXPECT_EQ(serve_front_end_request(assets, "/about")->content_type, "text/html");

  // With the shell document gone, an unknown path has nothing to fall back to and yields no
  // response.
  assets.files.erase("/index.html");
  EXPECT_FALSE(serve_front_end_request(assets, "/nowhere").has_value());
}

TEST(ReadAsset, DecompressesAfreshIntoSeparateBuffersOfThePlainSize) {
  const auto plain = file_bytes(placeholder / "assets/index-test.js");
  auto first = table().read_asset("/assets/index-test.js");
  auto second = table().read_asset("/assets/index-test.js");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), plain.size());
  EXPECT_EQ(*first, plain);
  EXPECT_EQ(*first, *second);
  // Distinct data pointers show each call decompresses into a buffer of its own.
  EXPECT_NE(first->data(), second->data());
  EXPECT_FALSE(table().read_asset("/assets/missing.js").has_value());
  // read_asset takes stored keys as they are: without the leading slash there is no match.
  EXPECT_FALSE(table().read_asset("assets/index-test.js").has_value());
}

TEST(ReadAsset, LargerThanOneBufferRoundTrips) {
  std::string big;
  for (int i = 0; big.size() < 50000; ++i) {
    // Varying numbers (i = 2 gives 15838 % 10007 = 5831) keep the text from compressing too well,
    // so the stream stays over 4096 bytes.
    big += "line " + std::to_string(i * 7919 % 10007) + "\n";
  }
  const auto stored = compress(big);
  ASSERT_GT(stored.size(), 4096U);
  const auto plain = vantelo::shell::decompress_brotli(stored);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(text(*plain), big);
}

TEST(ReadAsset, ACorruptOrTruncatedStreamIsAnAbsentFile) {
  // Three bad streams: the last two bytes cut off, a stray byte after a complete stream, and bytes
  // that are not a valid stream.
  const auto good = compress("<!doctype html><p>fine</p>");
  auto truncated = good;
  truncated.resize(truncated.size() - 2);
  auto trailing = good;
  trailing.push_back(0x00);
  const std::vector<std::uint8_t> garbage{0x1B, 0xFF, 0xFF, 0xFF, 0x00, 0x12, 0x34};

  for (const auto& stored : {truncated, trailing, garbage}) {
    // One slot and one displacement: every key hashes to slot 0.
    const std::array<EmbeddedAsset, 1> slots{{{"/index.html", stored}}};
    const std::array<std::uint32_t, 1> displacements{0};
    const EmbeddedTableData data{slots, displacements, {}, {}};
    const EmbeddedAssetTable one(data);
    // Lookup still succeeds; the failure lies only in decoding, and serving "/" then finds no
    // readable shell document either.
    ASSERT_NE(one.find("/index.html"), nullptr);
    EXPECT_FALSE(one.read_asset("/index.html").has_value());
    EXPECT_FALSE(serve_front_end_request(one, "/").has_value());
  }
}

TEST(EachAsset, GivesEveryFileWithItsStoredBrotliStream) {
  std::map<std::string, std::vector<std::uint8_t>> seen;
  table().each_asset([&](std::string_view key, std::span<const std::uint8_t> stored) {
    seen.emplace(std::string(key), std::vector<std::uint8_t>(stored.begin(), stored.end()));
  });
  const std::vector<std::string> keys{"/assets/index-test.css", "/assets/index-test.js", "/favicon.svg", "/index.html",
                                      "/logo.svg"};
  ASSERT_EQ(seen.size(), keys.size());
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(seen.contains(key));
    const auto& stored = seen[key];
    const auto plain = file_bytes(placeholder / key.substr(1));
    // The stored stream must differ from the plain file, so each_asset gives the compressed form.
    EXPECT_NE(stored, plain);
    // The stream header's WBITS field declares a 22-bit window.
    ASSERT_FALSE(stored.empty());
    // WBITS 22 is encoded as a set first bit followed by 22 − 17 = 5, giving 1 + (5 << 1) = 0x0B
    // in the low nibble.
    EXPECT_EQ(stored[0] & 0x0F, 0x0B);
    EXPECT_EQ(vantelo::shell::decompress_brotli(stored), plain);
  }
}

TEST(AssetHashes, OneScriptHashOfThePageScript) {
  const auto script = file_bytes(placeholder / "assets/index-test.js");
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(script.data(), script.size(), digest.data());
  std::array<unsigned char, 64> base64{};
  // A 32-byte digest becomes 44 base64 characters plus a terminator, which fits in 64; the wrapped
  // value is 8 + 44 + 1 = 53 characters.
  const int length = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest.size()));
  const std::string expected =
      "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data()), static_cast<std::size_t>(length)) + "'";

  // A page with no file of its own gets the same single script hash as /index.html.
  for (const char* html : {"/index.html", "/other.html"}) {
    const auto hashes = table().asset_hashes_for(html);
    ASSERT_EQ(hashes.size(), 1U);
    EXPECT_EQ(hashes[0].kind, vantelo::platform::CspHash::Kind::script);
    EXPECT_EQ(hashes[0].value, expected);
    EXPECT_EQ(hashes[0].value.size(), 53U);
  }
}

} // namespace
