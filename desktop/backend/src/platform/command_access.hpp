#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace vantelo::platform {

// Where a page call comes from: the application's own files or anything else.
enum class CallOrigin { local, remote };

// What a plug-in may act on: JSON entries it interprets itself.
struct CommandScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// The shell's access authority: decides which of the shell's and its plug-ins'
// commands ("plugin:<family>|<name>") a window may call. The application's own
// commands never come here.
class CommandAccess {
public:
  virtual ~CommandAccess() = default;
  // Passes, or fails with "Command {} not allowed by ACL".
  [[nodiscard]] virtual Result<void> check_command(std::string_view command,
                                                   std::string_view window_label,
                                                   CallOrigin origin) const = 0;
  // The scope granted to a plug-in, or nullptr when it has none.
  [[nodiscard]] virtual const CommandScope* plugin_scope(std::string_view plugin) const = 0;
};

} // namespace vantelo::platform
