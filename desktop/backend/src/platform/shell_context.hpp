#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/command_access.hpp"

namespace vantelo::platform {

// major.minor.patch[-pre-release][+build]
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Sizes are logical (device-independent) pixels of the window's inner area.
// Every setting not here keeps the shell's default.
struct WindowConfig {
  std::string label;
  std::string start_path;  // inside the application's own files
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  bool create_at_start = true;
  bool resizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool visible_on_all_workspaces = false;
  bool javascript_disabled = false;
  bool developer_tools = false;
};

// With no policy text the page is served without any content-security policy.
struct SecurityConfig {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> development_content_security_policy;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  // The rest of the application's configuration: the Linux shell has no use for it.
  SecurityConfig security;
  std::string front_end_dist;        // relative to the backend package folder
  std::string development_url_text;  // kept, never loaded by the built program
  std::vector<std::string> packaging_icons;
  nlohmann::json plugin_settings = nlohmann::json::object();
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string package_name;
  std::string authors;
  std::string description;
};

// Raw RGBA pixels, 8 bits a channel, rows top to bottom.
struct RgbaImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A hash text a content-security policy could name.
struct CspHash {
  enum class Kind { script, style };
  Kind kind = Kind::script;
  std::string_view value;
};

// The application's own files, as the shell asks for them.
class AssetProvider {
public:
  virtual ~AssetProvider() = default;
  virtual void set_up() {}
  // The plain bytes of the file with this key ("/" and its path), or nothing.
  [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> read_asset(std::string_view key) const = 0;
  // Every key with its stored (still compressed) bytes, in table order.
  virtual void each_asset(const std::function<void(std::string_view key, std::span<const std::uint8_t> stored)>& visit) const = 0;
  [[nodiscard]] virtual std::vector<CspHash> asset_hashes_for(std::string_view html_path) const = 0;
};

// Everything fixed at build time that the shell needs to start the application.
struct AppContext {
  AppConfig config;
  PackageInfo package_info;
  RgbaImage default_window_icon;
  std::optional<RgbaImage> app_icon;
  std::unique_ptr<AssetProvider> assets;
  std::unique_ptr<CommandAccess> access;
  std::vector<std::string> plugin_page_scripts;
};

} // namespace vantelo::platform
