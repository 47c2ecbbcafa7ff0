#include "platform/linux/xtest_keys.hpp"

#include <cstdlib>
#include <mutex>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>

namespace vantelo::platform {
namespace {

class XTestKeys final : public SyntheticKeys {
public:
  explicit XTestKeys(Display* display) : m_display(display) {}
  XTestKeys(const XTestKeys&) = delete;
  XTestKeys& operator=(const XTestKeys&) = delete;
  ~XTestKeys() override { XCloseDisplay(m_display); }

  std::size_t send_paste_chord() override {
    const std::lock_guard lock(m_mutex);
    const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(m_display, XK_v);
    std::size_t accepted = 0;
    const auto send = [&](KeyCode key, bool press) {
      // A key the keyboard map lacks cannot be typed; it counts as not sent.
      if (key != 0 && XTestFakeKeyEvent(m_display, key, press ? True : False, CurrentTime) != 0) {
        ++accepted;
      }
    };
    send(control, true);
    send(v, true);
    send(v, false);
    send(control, false);
    XFlush(m_display);
    return accepted;
  }

private:
  std::mutex m_mutex;
  Display* m_display;
};

} // namespace

std::expected<std::unique_ptr<SyntheticKeys>, std::string> create_xtest_keys() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    return std::unexpected(std::string("cannot open the X display ") + (name != nullptr ? name : "(DISPLAY is not set)"));
  }
  ::fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == False) {
    XCloseDisplay(display);
    return std::unexpected(std::string("the X server lacks the XTest extension"));
  }
  return std::make_unique<XTestKeys>(display);
}

} // namespace vantelo::platform
