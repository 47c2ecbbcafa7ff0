#include "support/hold_to_talk.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "app/commands.hpp"
#include "app/run.hpp"
#include "shell/app_context.hpp"
#include "shell/embedded_assets.hpp"

// Last: Xlib's macros (Status, None, ...) would clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vantelo::bench {

HoldToTalkKeys::HoldToTalkKeys() : m_display(XOpenDisplay(nullptr)) {
  if (m_display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  m_control = XKeysymToKeycode(m_display, XK_Control_L);
  m_alt = XKeysymToKeycode(m_display, XK_Alt_L);
  m_backspace = XKeysymToKeycode(m_display, XK_BackSpace);
}

HoldToTalkKeys::~HoldToTalkKeys() { XCloseDisplay(m_display); }

HoldToTalkKeys::Clock::time_point HoldToTalkKeys::press() {
  XTestFakeKeyEvent(m_display, m_control, True, CurrentTime);
  XTestFakeKeyEvent(m_display, m_alt, True, CurrentTime);
  XSync(m_display, False);
  const auto at = Clock::now();
  XTestFakeKeyEvent(m_display, m_backspace, True, CurrentTime);
  XSync(m_display, False);
  return at;
}

HoldToTalkKeys::Clock::time_point HoldToTalkKeys::release() {
  const auto at = Clock::now();
  XTestFakeKeyEvent(m_display, m_backspace, False, CurrentTime);
  XSync(m_display, False);
  XTestFakeKeyEvent(m_display, m_alt, False, CurrentTime);
  XTestFakeKeyEvent(m_display, m_control, False, CurrentTime);
  XSync(m_display, False);
  return at;
}

Progress progress_of(core::SnapshotStore& state) {
  auto guard = state.snapshot.lock();
  if (!guard) {
    std::fprintf(stderr, "%s\n", guard.error().c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  return Progress{(*guard)->status, (*guard)->transcript_history.size()};
}

std::string run_driven(platform::DesktopServices services, std::function<void(const platform::AppHandle&)> drive,
                       DrivenRunExtras extras) {
  auto builder = vantelo::app::make_app_builder(services);
  std::atomic<bool> driving{false};
  builder.set_command_handler([&](const platform::AppHandle& app, platform::CommandRequest& request) {
    if (extras.commands && extras.commands(request)) {
      return true;
    }
    const bool handled = vantelo::app::dispatch_command(app, request);
    if (request.name() == "get_app_snapshot" && !driving.exchange(true)) {
      std::thread([app, drive] { drive(app); }).detach();
    }
    return handled;
  });
  auto context = shell::create_app_context(shell::EmbeddedAssetTable(shell::compiled_front_end()));
  if (extras.wrap_page) {
    context.assets = extras.wrap_page(std::move(context.assets));
  }
  if (auto ran = std::move(builder).run(std::move(context)); !ran) {
    return "the program did not run: " + ran.error();
  }
  return "the window closed before the page asked for its snapshot";
}

} // namespace vantelo::bench
