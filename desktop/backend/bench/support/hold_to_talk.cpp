#include "support/hold_to_talk.hpp"

#include <cstdio>
#include <cstdlib>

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

Progress progress_of(core::AppState& state) {
  auto guard = state.snapshot.lock();
  if (!guard) {
    std::fprintf(stderr, "%s\n", guard.error().c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  return Progress{(*guard)->status, (*guard)->transcript_history.size()};
}

} // namespace vantelo::bench
