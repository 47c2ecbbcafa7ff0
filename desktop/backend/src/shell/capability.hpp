#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_access.hpp"
#include "platform/result.hpp"

namespace vantelo::shell {

// A default permission set of the shell or a plug-in: the commands of one
// family that it allows, and the scope it carries (the opener's URL scope).
struct PermissionSet {
  std::string_view identifier;
  std::string_view family;
  std::span<const std::string_view> commands;
  bool carries_url_scope = false;
};

// The default sets the shell and its plug-ins define, one per command family.
[[nodiscard]] std::span<const PermissionSet> default_permission_sets();

// What the window "main" is granted: the core's default set (the default sets of
// its nine families) and the opener's default set.
inline constexpr std::string_view main_window_label = "main";

struct CommandGrant {
  platform::CallOrigin origin = platform::CallOrigin::local;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::string> scope;
};

// The grant resolved into what the shell checks on every call of one of its own
// or its plug-ins' commands.
class ResolvedAccessList final : public platform::CommandAccess {
public:
  using CommandMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

  CommandMap allowed_commands;
  CommandMap denied_commands;
  std::map<std::string, platform::CommandScope, std::less<>> command_scopes;
  std::map<std::string, platform::CommandScope, std::less<>> plugin_scopes;
  bool application_commands_declared = false;

  [[nodiscard]] Result<void> check_command(std::string_view command, std::string_view window_label,
                                           platform::CallOrigin origin) const override;
  [[nodiscard]] const platform::CommandScope* plugin_scope(std::string_view plugin) const override;
};

// Resolves the grant of the window "main"; cannot fail on its constant data.
[[nodiscard]] std::unique_ptr<ResolvedAccessList> resolve_window_capability();

} // namespace vantelo::shell
