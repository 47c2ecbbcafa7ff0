#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/command_access.hpp"
#include "platform/result.hpp"
#include "platform/shell_builder.hpp"

namespace vantelo::platform {

// The opener plug-in ("plugin:opener|..."): opens a URL with the system's
// default handler, reveals an item in its folder, and puts a link-click handler
// into every page that hands links meant for a new window (or clicked with Ctrl
// or Shift) of the schemes http:, https:, mailto: and tel: to the default handler.
[[nodiscard]] std::unique_ptr<ShellPlugin> make_opener_plugin();

// The opener's URL scope: passes when an allowed entry's "url" pattern matches
// and no denied one does; a named program must be allowed by the entry too.
// Fails with "Not allowed to open url {}" (and " with {}" for a program).
[[nodiscard]] Result<void> check_opener_url(const CommandScope* scope, std::string_view url,
                                            std::optional<std::string_view> program);

} // namespace vantelo::platform
