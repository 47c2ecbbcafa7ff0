#pragma once

#include "platform/app_handle.hpp"
#include "platform/shell_builder.hpp"

namespace vantelo::app {

// The program: assembles the shell application, builds its context and runs it
// until its window is closed. Every failure is fatal: a message on the
// standard error stream and exit code 101.
void run();

// The application builder as run configures it: the set-up hook, the opener
// plug-in and the page-command dispatcher. The state file's read starts here,
// for the set-up to take.
[[nodiscard]] platform::ShellBuilder make_app_builder(platform::DesktopServices desktop);

} // namespace vantelo::app
