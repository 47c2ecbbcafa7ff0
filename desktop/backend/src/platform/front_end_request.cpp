#include "platform/front_end_request.hpp"

#include <array>
#include <cstddef>

namespace vantelo::platform {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return bytes;
}

// The length of the valid UTF-8 sequence at the start of the bytes, or 0 with
// `invalid` set to the length of the maximal invalid prefix to replace.
std::size_t utf8_sequence(std::string_view bytes, std::size_t& invalid) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  invalid = 1;
  if (lead < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) {
      return 0;
    }
    const unsigned char next = byte(i);
    const bool fits = i == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    if (!fits) {
      return 0;
    }
    invalid = i + 1;
  }
  return length;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t invalid = 0;
    const std::size_t valid = utf8_sequence(bytes, invalid);
    if (valid > 0) {
      text.append(bytes.substr(0, valid));
      bytes.remove_prefix(valid);
    } else {
      text.append("\xEF\xBF\xBD");
      bytes.remove_prefix(invalid);
    }
  }
  return text;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) {
    return false;
  }
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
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
  std::string path = utf8_lossy(percent_decode(request_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  const std::array<std::string, 4> tries{path, path + ".html", path + "/index.html", "index.html"};
  for (const auto& candidate : tries) {
    const std::string key = asset_key_for(candidate);
    auto bytes = assets.read_asset(key);
    if (!bytes) {
      continue;
    }
    FrontEndResponse response{std::move(*bytes), content_type_for(key)};
    if (key.ends_with(".html")) {
      const std::string text = utf8_lossy(
          std::string_view(reinterpret_cast<const char*>(response.body.data()), response.body.size()));
      response.body.assign(text.begin(), text.end());
    }
    return response;
  }
  return std::nullopt;
}

} // namespace vantelo::platform
