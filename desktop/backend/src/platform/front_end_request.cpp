/*
 * Turns the web view's request path into asset keys and answers with the first asset found. The
 * path is stripped of one trailing slash, percent-decoded, passed through decode_utf8_lossy and
 * stripped of one leading slash; an empty result becomes "index.html". Candidates follow in a
 * fixed order, and each is normalised by asset_key_for before read_asset. The content type comes
 * from the key's suffix, and HTML bodies pass through decode_utf8_lossy once more.
 */
#include "platform/front_end_request.hpp"

#include <array>
#include <cstddef>

#include "platform/hex_digit.hpp"
#include "platform/utf8.hpp"

namespace vantelo::platform {
namespace {

// "%XX" becomes its byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "a%41" gives "aA", while a trailing "%4" stays as two
    // bytes.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // For example "%2F" gives 2 * 16 + 15 = 47, a "/", which asset_key_for then treats as a
        // separator.
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return bytes;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) {
    return false;
  }
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    // Only the text is lowered, so each suffix in the table must already be lower case.
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != suffix[i]) {
      return false;
    }
  }
  return true;
}

std::string content_type_for(std::string_view key) {
  struct Type {
    std::string_view suffix;
    std::string_view content_type;
  };
  static constexpr std::array<Type, 4> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
  }};
  for (const auto& type : types) {
    if (ends_with_ignoring_case(key, type.suffix)) {
      return std::string(type.content_type);
    }
  }
  return "application/octet-stream";
}

} // namespace

std::string asset_key_for(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // The test uses "<=", so a last empty part after a trailing separator is visited too. For
  // example "a//./b\c" gives "/a/b/c".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

std::optional<FrontEndResponse> serve_front_end_request(const AssetProvider& assets, std::string_view request_path) {
  if (request_path.ends_with('/')) {
    request_path.remove_suffix(1);
  }
  std::string path = decode_utf8_lossy(percent_decode(request_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // "docs" tries "docs", "docs.html" and "docs/index.html". The last try, "index.html", answers
  // any path that matches no asset.
  const std::array<std::string, 4> tries{path, path + ".html", path + "/index.html", "index.html"};
  for (const auto& candidate : tries) {
    const std::string key = asset_key_for(candidate);
    auto bytes = assets.read_asset(key);
    if (!bytes) {
      continue;
    }
    FrontEndResponse response{std::move(*bytes), content_type_for(key)};
    if (key.ends_with(".html")) {
      const std::string text = decode_utf8_lossy(
          std::string_view(reinterpret_cast<const char*>(response.body.data()), response.body.size()));
      response.body.assign(text.begin(), text.end());
    }
    return response;
  }
  return std::nullopt;
}

} // namespace vantelo::platform
