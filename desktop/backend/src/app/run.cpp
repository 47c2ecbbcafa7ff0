/*
 * Builds and runs the desktop shell. run creates the X11 clipboard, the XTest keys and the ALSA
 * tone player, and exits with code 101 if the clipboard or the keys cannot be made. It then hands
 * all three to make_app_builder. The builder gets the set-up hook, the opener plugin and
 * dispatch_command as its command handler. The state-file prefetch that the builder starts
 * replaces the set-up's default read.
 */
#include "app/run.hpp"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "app/state_file_prefetch.hpp"
#include "platform/clock.hpp"
#include "platform/linux/alsa_tones.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/xdg_app_data.hpp"
#include "platform/linux/xtest_keys.hpp"
#include "platform/opener_plugin.hpp"
#include "platform/result.hpp"
#include "shell/app_context.hpp"
#include "shell/embedded_assets.hpp"

namespace vantelo::app {
namespace {

[[noreturn]] void fail_to_run(const std::string& error) {
  std::cerr << "error while running application: " << error << '\n';
  std::exit(101);
}

template <class T>
std::unique_ptr<T> or_fail(Result<std::unique_ptr<T>> created) {
  if (!created) {
    fail_to_run(created.error());
  }
  return std::move(*created);
}

} // namespace

platform::ShellBuilder make_app_builder(platform::DesktopServices desktop) {
  platform::ShellBuilder builder(desktop);
  // The state file is read from here on, while the shell starts; a data
  // folder that cannot be found is left to the set-up to report.
  std::shared_ptr<StateFilePrefetch> prefetch;
  // With no data folder, prefetch stays null and the set-up keeps its default read_state_file.
  if (auto data_dir = platform::xdg_app_data_dir(shell::app_identifier)) {
    prefetch = std::make_shared<StateFilePrefetch>(std::move(*data_dir));
  }
  builder.set_setup_hook([prefetch](const platform::AppHandle& app) {
    StartupParts parts = default_startup_parts();
    if (prefetch) {
      // The hook holds the prefetch by shared pointer, so it outlives make_app_builder and is
      // taken whenever the shell runs the set-up.
      parts.read_state_file = [prefetch](const platform::AppHandle& shell_app) { return prefetch->take(shell_app); };
    }
    return set_up_app_with(app, parts);
  });
  builder.add_plugin(platform::make_opener_plugin());
  builder.set_command_handler(dispatch_command);
  return builder;
}

void run() {
  const auto clipboard = or_fail(platform::create_x11_clipboard());
  const auto keys = or_fail(platform::create_xtest_keys());
  const auto tones = platform::create_alsa_tone_player();
  platform::ShellBuilder builder =
      make_app_builder(platform::DesktopServices{*clipboard, *keys, *tones, platform::system_clock()});

  shell::AppContext context = shell::create_app_context(shell::EmbeddedAssetTable(shell::compiled_front_end()));
  // A failed run also exits through fail_to_run with code 101.
  if (auto ran = std::move(builder).run(std::move(context)); !ran) {
    fail_to_run(ran.error());
  }
}

} // namespace vantelo::app
