#include "platform/linux/x11_hotkeys.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/linux/unique_fd.hpp"
#include "platform/os_error.hpp"

namespace vantelo::platform {
namespace {

// Modifier bits that tell combinations apart; lock keys and the rest are ignored.
constexpr unsigned relevant_modifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
// Pause between two looks at the key state while a hot key is held.
constexpr auto key_poll_interval = std::chrono::milliseconds(1);

unsigned x_modifier_mask(std::uint32_t modifiers) {
  unsigned mask = 0;
  if ((modifiers & static_cast<std::uint32_t>(Modifier::control)) != 0) {
    mask |= ControlMask;
  }
  if ((modifiers & static_cast<std::uint32_t>(Modifier::alt)) != 0) {
    mask |= Mod1Mask;
  }
  if ((modifiers & static_cast<std::uint32_t>(Modifier::shift)) != 0) {
    mask |= ShiftMask;
  }
  if ((modifiers & static_cast<std::uint32_t>(Modifier::super)) != 0) {
    mask |= Mod4Mask;
  }
  return mask;
}

KeySym key_symbol(Key key) {
  switch (key) {
  case Key::backspace:
    return XK_BackSpace;
  case Key::space:
    return XK_space;
  }
  return NoSymbol;
}

// The modifier bit that Num Lock sets on this server, 0 when it has none.
unsigned num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr || num_lock == 0) {
    if (map != nullptr) {
      XFreeModifiermap(map);
    }
    return 0;
  }
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
    for (int slot = 0; slot < map->max_keypermod; ++slot) {
      if (map->modifiermap[modifier * map->max_keypermod + slot] == num_lock) {
        mask = 1U << modifier;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

[[noreturn]] void thread_start_failed(const std::system_error& error) {
  std::fprintf(stderr, "failed to start the hot-key watching thread: %s\n", error.what());
  std::abort();
}

// Xlib reports protocol errors to one process-wide handler, whose default ends
// the process. While a facility grabs keys it puts this trap in place, which
// records the errors of its own connection and passes everyone else's on.
struct ErrorTrap {
  static inline std::mutex mutex;  // one trap at a time
  static inline std::atomic<Display*> display{nullptr};
  static inline std::atomic<XErrorHandler> previous{nullptr};
  static inline std::vector<std::pair<unsigned long, unsigned char>> errors;  // serial, code

  static int handle(Display* from, XErrorEvent* error) {
    if (from == display.load()) {
      errors.emplace_back(error->serial, error->error_code);
      return 0;
    }
    const XErrorHandler next = previous.load();
    return next != nullptr ? next(from, error) : 0;
  }
};

// Set once the server has reported the key of one press up; its watcher may
// then deliver Released even while the key is down again for a later press.
using ReleaseSeen = std::shared_ptr<std::atomic<bool>>;

struct Registration {
  Hotkey hotkey;
  KeyCode keycode = 0;
  unsigned modifiers = 0;
  std::vector<unsigned> variants;
  // The presses not yet done with, in order: the front one is being delivered
  // or watched, the others wait for their turn.
  std::deque<ReleaseSeen> presses;
};

class HotkeyCore : public std::enable_shared_from_this<HotkeyCore> {
public:
  HotkeyCore(Display* events, Display* keymap, UniqueFd wake_read, UniqueFd wake_write, HotkeyDelivery deliver,
             WindowThreadPoster post)
      : m_events(events), m_keymap(keymap), m_wake_read(std::move(wake_read)), m_wake_write(std::move(wake_write)),
        m_deliver(std::move(deliver)), m_post(std::move(post)) {
    Bool supported = False;
    // With it the server sends repeated presses only, instead of fake release
    // and press pairs, so a release event is a real one.
    XkbSetDetectableAutoRepeat(m_events, True, &supported);
    m_detectable_repeat = supported == True;
  }

  HotkeyCore(const HotkeyCore&) = delete;
  HotkeyCore& operator=(const HotkeyCore&) = delete;

  ~HotkeyCore() {
    XCloseDisplay(m_keymap);
    XCloseDisplay(m_events);
  }

  void start() {
    m_reader = std::thread([this] { read_events(); });
  }

  void stop() {
    m_stopping.store(true);
    {
      // A delivery in progress on another thread returns first: what it calls
      // may be gone once this returns. Every later one sees the stop under it.
      const std::lock_guard delivery(m_delivery_mutex);
    }
    wake();
    if (m_reader.joinable()) {
      m_reader.join();
    }
  }

  Result<void> register_hotkey(const Hotkey& hotkey) {
    std::promise<Result<void>> result;
    auto answer = result.get_future();
    run_on_reader([this, hotkey, &result] { result.set_value(grab(hotkey)); });
    return answer.get();
  }

private:
  void run_on_reader(std::function<void()> task) {
    {
      const std::lock_guard lock(m_tasks_mutex);
      m_tasks.push_back(std::move(task));
    }
    wake();
  }

  void wake() {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const auto written = ::write(m_wake_write.get(), &byte, 1);
  }

  void run_tasks() {
    std::deque<std::function<void()>> tasks;
    {
      const std::lock_guard lock(m_tasks_mutex);
      tasks.swap(m_tasks);
    }
    for (auto& task : tasks) {
      task();
    }
  }

  void read_events() {
    const int x_fd = ConnectionNumber(m_events);
    for (;;) {
      run_tasks();
      if (m_stopping.load()) {
        break;
      }
      while (XPending(m_events) > 0) {
        XEvent event;
        XNextEvent(m_events, &event);
        handle_event(event);
      }
      std::array<pollfd, 2> fds{pollfd{x_fd, POLLIN, 0}, pollfd{m_wake_read.get(), POLLIN, 0}};
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
        std::fprintf(stderr, "hot-key reader stopped: %s\n", std::strerror(errno));
        break;
      }
      if ((fds[1].revents & POLLIN) != 0) {
        std::array<char, 64> drained{};
        while (::read(m_wake_read.get(), drained.data(), drained.size()) > 0) {
        }
      }
    }
    // Fail every registration that arrived too late.
    run_tasks();
    for (const auto& registration : m_registrations) {
      for (const unsigned variant : registration.variants) {
        XUngrabKey(m_events, registration.keycode, registration.modifiers | variant, DefaultRootWindow(m_events));
      }
    }
    XSync(m_events, False);
  }

  Result<void> grab(const Hotkey& hotkey) {
    if (m_stopping.load()) {
      return std::unexpected(std::string("the hot-key facility has stopped"));
    }
    const KeyCode keycode = XKeysymToKeycode(m_events, key_symbol(hotkey.key));
    if (keycode == 0) {
      return std::unexpected(std::string("the keyboard has no key for this hot key"));
    }
    const unsigned modifiers = x_modifier_mask(hotkey.modifiers);
    const unsigned num_lock = num_lock_mask(m_events);
    std::vector<unsigned> variants{0, LockMask};
    if (num_lock != 0 && num_lock != LockMask) {
      variants.push_back(num_lock);
      variants.push_back(num_lock | LockMask);
    }
    const Window root = DefaultRootWindow(m_events);

    std::vector<unsigned long> serials;
    std::vector<std::pair<unsigned long, unsigned char>> errors;
    {
      const std::lock_guard trap_lock(ErrorTrap::mutex);
      ErrorTrap::errors.clear();
      ErrorTrap::display.store(m_events);
      ErrorTrap::previous.store(XSetErrorHandler(&ErrorTrap::handle));
      for (const unsigned variant : variants) {
        serials.push_back(NextRequest(m_events));
        XGrabKey(m_events, keycode, modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
      }
      // Every grab has been answered once the sync returns.
      XSync(m_events, False);
      XSetErrorHandler(ErrorTrap::previous.load());
      ErrorTrap::display.store(nullptr);
      errors.swap(ErrorTrap::errors);
    }
    if (errors.empty()) {
      m_registrations.push_back(Registration{hotkey, keycode, modifiers, variants, {}});
      return {};
    }

    // Give back the variants that were granted, so the key is not half taken.
    for (std::size_t i = 0; i < variants.size(); ++i) {
      bool refused = false;
      for (const auto& [serial, code] : errors) {
        refused = refused || serial == serials[i];
      }
      if (!refused) {
        XUngrabKey(m_events, keycode, modifiers | variants[i], root);
      }
    }
    XSync(m_events, False);
    std::array<char, 256> description{};
    XGetErrorText(m_events, errors.front().second, description.data(), static_cast<int>(description.size()));
    return std::unexpected("the X server refused the key grab: " + std::string(description.data()));
  }

  Registration* find(KeyCode keycode, unsigned state) {
    for (auto& registration : m_registrations) {
      if (registration.keycode == keycode && registration.modifiers == (state & relevant_modifiers)) {
        return &registration;
      }
    }
    return nullptr;
  }

  void handle_event(const XEvent& event) {
    if (event.type == KeyRelease && m_detectable_repeat) {
      // The keyboard stays grabbed while a hot key is down, so its release
      // comes here whatever modifiers are still held.
      for (auto& registration : m_registrations) {
        if (!registration.presses.empty() && registration.keycode == event.xkey.keycode) {
          registration.presses.back()->store(true);
        }
      }
      return;
    }
    if (event.type != KeyPress) {
      return;
    }
    Registration* registration = find(static_cast<KeyCode>(event.xkey.keycode), event.xkey.state);
    if (registration == nullptr) {
      return;
    }
    auto& presses = registration->presses;
    if (presses.empty()) {
      presses.push_back(std::make_shared<std::atomic<bool>>(false));
      begin_press(*registration);
    } else if (presses.back()->load()) {
      // Pressed again before an earlier press was done with: it waits its turn.
      presses.push_back(std::make_shared<std::atomic<bool>>(false));
    }
    // Otherwise the server repeats a held key: swallowed.
  }

  // Delivers the front press of the registration.
  void begin_press(const Registration& registration) {
    m_post([core = shared_from_this(), hotkey = registration.hotkey, keycode = registration.keycode,
            released = registration.presses.front()] { core->deliver_pressed(hotkey, keycode, released); });
  }

  // On the window thread.
  void deliver_pressed(const Hotkey& hotkey, KeyCode keycode, const ReleaseSeen& released) {
    {
      const std::lock_guard delivery(m_delivery_mutex);
      if (m_stopping.load()) {
        return;
      }
      m_deliver(hotkey, ShortcutState::pressed);
    }
    try {
      std::thread([core = shared_from_this(), hotkey, keycode, released] {
        core->watch_release(hotkey, keycode, released);
      }).detach();
    } catch (const std::system_error& error) {
      thread_start_failed(error);
    }
  }

  bool key_is_down(KeyCode keycode) {
    std::array<char, 32> keys{};
    const std::lock_guard lock(m_keymap_mutex);
    XQueryKeymap(m_keymap, keys.data());
    return (static_cast<unsigned char>(keys[keycode / 8]) & (1U << (keycode % 8))) != 0;
  }

  // On a key-watching thread of its own.
  void watch_release(const Hotkey& hotkey, KeyCode keycode, const ReleaseSeen& released) {
    while (!released->load() && key_is_down(keycode)) {
      if (m_stopping.load()) {
        return;
      }
      std::this_thread::sleep_for(key_poll_interval);
    }
    {
      const std::lock_guard delivery(m_delivery_mutex);
      if (m_stopping.load()) {
        return;
      }
      m_deliver(hotkey, ShortcutState::released);
    }
    run_on_reader([this, hotkey] { end_press(hotkey); });
  }

  // On the reader thread, once Released was delivered.
  void end_press(const Hotkey& hotkey) {
    // Repeats the server sent before the key went up may still be unread;
    // they must meet the press they belong to.
    XSync(m_events, False);
    while (XEventsQueued(m_events, QueuedAlready) > 0) {
      XEvent event;
      XNextEvent(m_events, &event);
      handle_event(event);
    }
    for (auto& registration : m_registrations) {
      if (registration.hotkey != hotkey || registration.presses.empty()) {
        continue;
      }
      registration.presses.pop_front();
      if (!registration.presses.empty()) {
        begin_press(registration);
      }
    }
  }

  Display* m_events;  // the reader thread's alone
  Display* m_keymap;  // the key watchers', under m_keymap_mutex
  std::mutex m_keymap_mutex;
  UniqueFd m_wake_read;
  UniqueFd m_wake_write;
  HotkeyDelivery m_deliver;
  WindowThreadPoster m_post;
  bool m_detectable_repeat = false;
  std::mutex m_delivery_mutex;  // one delivery at a time
  std::atomic<bool> m_stopping{false};
  std::mutex m_tasks_mutex;
  std::deque<std::function<void()>> m_tasks;
  std::vector<Registration> m_registrations;  // the reader thread's alone
  std::thread m_reader;
};

class X11Hotkeys final : public GlobalHotkeys {
public:
  explicit X11Hotkeys(std::shared_ptr<HotkeyCore> core) : m_core(std::move(core)) {}
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;
  ~X11Hotkeys() override { m_core->stop(); }

  Result<void> register_hotkey(const Hotkey& hotkey) override {
    return m_core->register_hotkey(hotkey);
  }

private:
  std::shared_ptr<HotkeyCore> m_core;
};

} // namespace

Result<std::unique_ptr<GlobalHotkeys>> create_x11_hotkeys(HotkeyDelivery deliver,
                                                          WindowThreadPoster post_to_window_thread) {
  Display* events = XOpenDisplay(nullptr);
  if (events == nullptr) {
    return std::unexpected(std::string("cannot open the X display"));
  }
  Display* keymap = XOpenDisplay(nullptr);
  if (keymap == nullptr) {
    XCloseDisplay(events);
    return std::unexpected(std::string("cannot open the X display"));
  }
  std::array<int, 2> wake{};
  if (::pipe2(wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    const int code = errno;
    XCloseDisplay(keymap);
    XCloseDisplay(events);
    return std::unexpected(os_error_text(code));
  }
  auto core = std::make_shared<HotkeyCore>(events, keymap, UniqueFd(wake[0]), UniqueFd(wake[1]), std::move(deliver),
                                           std::move(post_to_window_thread));
  try {
    core->start();
  } catch (const std::system_error& error) {
    thread_start_failed(error);
  }
  return std::make_unique<X11Hotkeys>(std::move(core));
}

} // namespace vantelo::platform
