/*
 * Builds the access list for the window "main" from constant permission tables and answers the
 * shell's per-call checks against it. resolve_window_capability expands each granted set into
 * fully named commands. Each command gets one local-origin grant for the window pattern "main",
 * and the opener's URL scope is attached. check_command then looks at denied entries before
 * allowed ones, and plugin_scope hands out the stored scopes by family name. The list is filled
 * once and afterwards only read through the const methods.
 */
#include "shell/capability.hpp"

#include <array>

#include "platform/wildcard.hpp"

namespace vantelo::shell {
namespace {

using namespace std::string_view_literals;

// The commands each default set allows. The page itself calls only
// event|listen and event|unlisten; the rest is the shell's default grant.
constexpr std::array app_commands{
    "version"sv, "name"sv, "identifier"sv, "bundle_type"sv, "shell_version"sv, "register_listener"sv, "remove_listener"sv,
};
constexpr std::array event_commands{"listen"sv, "unlisten"sv, "emit"sv, "emit_to"sv};
constexpr std::array image_commands{"new"sv, "from_bytes"sv, "from_path"sv, "rgba"sv, "size"sv};
constexpr std::array menu_commands{
    "new"sv,          "append"sv,         "prepend"sv,           "insert"sv,          "remove"sv,
    "remove_at"sv,    "items"sv,          "get"sv,               "popup"sv,           "create_default"sv,
    "set_as_app_menu"sv, "set_as_window_menu"sv, "text"sv,       "set_text"sv,        "is_enabled"sv,
    "set_enabled"sv,  "set_accelerator"sv, "set_as_windows_menu"sv, "set_as_help_menu"sv, "is_checked"sv,
    "set_checked"sv,  "set_icon"sv,
};
constexpr std::array opener_commands{"open_url"sv, "reveal_item_in_dir"sv};
constexpr std::array path_commands{
    "basename"sv, "dirname"sv, "extname"sv, "is_absolute"sv, "join"sv, "normalize"sv, "resolve"sv, "resolve_directory"sv,
};
constexpr std::array resources_commands{"close"sv};
constexpr std::array tray_commands{
    "new"sv,         "get_by_id"sv,  "remove_by_id"sv,  "set_icon"sv,          "set_menu"sv,
    "set_tooltip"sv, "set_title"sv,  "set_visible"sv,   "set_temp_dir_path"sv, "set_icon_as_template"sv,
    "set_show_menu_on_left_click"sv,
};
constexpr std::array webview_commands{
    "get_all_webviews"sv, "webview_position"sv, "webview_size"sv, "internal_toggle_devtools"sv,
};
constexpr std::array window_commands{
    "available_monitors"sv, "current_monitor"sv, "primary_monitor"sv, "monitor_from_point"sv, "cursor_position"sv,
    "get_all_windows"sv,    "inner_position"sv,  "outer_position"sv,  "inner_size"sv,         "outer_size"sv,
    "is_fullscreen"sv,      "is_minimized"sv,    "is_maximized"sv,    "is_focused"sv,         "is_decorated"sv,
    "is_resizable"sv,       "is_maximizable"sv,  "is_minimizable"sv,  "is_closable"sv,        "is_visible"sv,
    "is_enabled"sv,         "is_always_on_top"sv, "scale_factor"sv,   "theme"sv,              "title"sv,
    "internal_toggle_maximize"sv,
};

// Each entry pairs a set identifier with the family prefix used to build command names; only the
// opener entry carries the URL scope.
constexpr std::array<PermissionSet, 10> permission_sets{{
    {"core:app:default", "app", app_commands},
    {"core:event:default", "event", event_commands},
    {"core:image:default", "image", image_commands},
    {"core:menu:default", "menu", menu_commands},
    {"core:path:default", "path", path_commands},
    {"core:resources:default", "resources", resources_commands},
    {"core:tray:default", "tray", tray_commands},
    {"core:webview:default", "webview", webview_commands},
    {"core:window:default", "window", window_commands},
    {"opener:default", "opener", opener_commands, true},
}};

// What "main" is granted: "core:default" gathers the core's nine family sets.
constexpr std::array granted_sets{"core:default"sv, "opener:default"sv};

// A grant either names a set directly, or is "core:default", which stands for every set whose
// identifier starts with "core:". For example, "core:default" matches "core:menu:default" but not
// "opener:default".
bool belongs_to(std::string_view grant, const PermissionSet& set) {
  if (grant == set.identifier) {
    return true;
  }
  return grant == "core:default" && set.identifier.starts_with("core:");
}

platform::CommandScope opener_url_scope() {
  platform::CommandScope scope;
  for (const auto pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    scope.allow.push_back(nlohmann::json{{"url", pattern}});
  }
  return scope;
}

// Denied commands and never-allowed commands get the same text, so the caller cannot tell which
// case applied.
std::string refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

} // namespace

std::span<const PermissionSet> default_permission_sets() { return permission_sets; }

std::unique_ptr<ResolvedAccessList> resolve_window_capability() {
  auto list = std::make_unique<ResolvedAccessList>();
  for (const auto grant : granted_sets) {
    for (const PermissionSet& set : permission_sets) {
      if (!belongs_to(grant, set)) {
        continue;
      }
      for (const auto command : set.commands) {
        // The family prefix keeps same-named commands apart: "new" becomes "plugin:image|new",
        // "plugin:menu|new" and "plugin:tray|new".
        const std::string full_name = "plugin:" + std::string(set.family) + "|" + std::string(command);
        // If two grants reach the same command, its vector holds one entry per grant; the second
        // does not replace the first.
        list->allowed_commands[full_name].push_back(
            CommandGrant{platform::CallOrigin::local, {std::string(main_window_label)}, {}, std::nullopt});
      }
      if (set.carries_url_scope) {
        list->plugin_scopes.emplace(std::string(set.family), opener_url_scope());
      }
    }
  }
  return list;
}

Result<void> ResolvedAccessList::check_command(std::string_view command,
                                               std::string_view window_label,
                                               platform::CallOrigin origin) const {
  // A denial wins over any allow entry for the same command.
  if (denied_commands.contains(command)) {
    return std::unexpected(refusal(command));
  }
  const auto allowed = allowed_commands.find(command);
  if (allowed != allowed_commands.end()) {
    for (const CommandGrant& grant : allowed->second) {
      // Only the origin and the window patterns are checked here; webview patterns and the grant's
      // scope play no part.
      if (grant.origin != origin) {
        continue;
      }
      for (const auto& pattern : grant.window_patterns) {
        if (platform::wildcard_match(pattern, window_label)) {
          return {};
        }
      }
    }
  }
  // Reached both for commands with no grants and for grants whose origin or window patterns did
  // not match.
  return std::unexpected(refusal(command));
}

const platform::CommandScope* ResolvedAccessList::plugin_scope(std::string_view plugin) const {
  const auto found = plugin_scopes.find(plugin);
  // The pointer refers into the map, so it stays valid while this list and that entry exist.
  return found == plugin_scopes.end() ? nullptr : &found->second;
}

} // namespace vantelo::shell
