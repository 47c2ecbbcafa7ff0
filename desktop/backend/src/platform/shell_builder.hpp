#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/app_handle.hpp"
#include "platform/command_access.hpp"
#include "platform/command_request.hpp"
#include "platform/result.hpp"
#include "platform/shell_context.hpp"

namespace vantelo::platform {

// Runs once on the window thread after the window "main" exists and before the
// page is served; an error stops the application from starting.
using SetupHook = std::function<Result<void>(const AppHandle&)>;

// A plug-in of the shell: a family of commands "plugin:<name>|<command>" and
// scripts of its own in every page.
class ShellPlugin {
public:
  virtual ~ShellPlugin() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Put into every page at document start, after the shell's own bridge.
  [[nodiscard]] virtual std::vector<std::string> page_scripts() const { return {}; }
  // Handles one command of its family that the access list let through, on the
  // window thread; false, without answering, when it has no such command.
  virtual bool handle_command(std::string_view command, const CommandScope* scope, CommandRequest& request) = 0;
};

// Assembles the desktop application: the set-up hook, the plug-ins and the
// handler of the application's own commands, then runs it with its context.
class ShellBuilder {
public:
  explicit ShellBuilder(DesktopServices desktop) : m_desktop(desktop) {}

  ShellBuilder& set_setup_hook(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
  }
  // The hook as set, for a caller that wraps it (the start-up benchmark).
  [[nodiscard]] const SetupHook& setup_hook() const { return m_setup; }
  ShellBuilder& add_plugin(std::unique_ptr<ShellPlugin> plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
  }
  // Gets every command whose name does not begin with "plugin:".
  ShellBuilder& set_command_handler(CommandHandler handler) {
    m_handler = std::move(handler);
    return *this;
  }

  // Creates the windows of the context, runs the set-up hook, serves the page
  // and returns once the event loop has ended (the last window closed).
  [[nodiscard]] Result<void> run(AppContext context) &&;

private:
  DesktopServices m_desktop;
  SetupHook m_setup = [](const AppHandle&) -> Result<void> { return {}; };
  std::vector<std::unique_ptr<ShellPlugin>> m_plugins;
  CommandHandler m_handler = [](const AppHandle&, CommandRequest&) { return false; };
};

} // namespace vantelo::platform
