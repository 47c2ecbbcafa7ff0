#include "platform/linux/xtest_keys.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>

namespace vantelo::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a key code lent to V keeps it after the last chord. The target
// translates the keys with the keymap it holds when it gets round to them,
// which can be well after they were sent; a key code that no key produces
// costs nothing meanwhile.
constexpr auto lent_key_hold = std::chrono::seconds(2);

// The server's key code to key symbol table, read fresh for every chord: the
// layout may have changed since the last one, and this connection reads no
// events that would tell it so.
class KeyboardMap {
public:
  explicit KeyboardMap(Display* display) {
    XDisplayKeycodes(display, &m_min, &m_max);
    KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(m_min), m_max - m_min + 1, &m_per_keycode);
    if (symbols != nullptr) {
      m_symbols.assign(symbols, symbols + static_cast<std::size_t>(m_max - m_min + 1) * m_per_keycode);
      XFree(symbols);
    } else {
      m_per_keycode = 0;
    }
  }

  // The first key code that gives the symbol at any level or group, 0 for none.
  [[nodiscard]] KeyCode find(KeySym symbol) const {
    for (int keycode = m_min; keycode <= m_max; ++keycode) {
      const auto row = symbols_of(keycode);
      if (std::find(row.begin(), row.end(), symbol) != row.end()) {
        return static_cast<KeyCode>(keycode);
      }
    }
    return 0;
  }

  // A key code without any symbol, from the top of the range down, 0 for none.
  [[nodiscard]] KeyCode spare() const {
    for (int keycode = m_max; keycode >= m_min; --keycode) {
      const auto row = symbols_of(keycode);
      if (!row.empty() && std::all_of(row.begin(), row.end(), [](KeySym s) { return s == NoSymbol; })) {
        return static_cast<KeyCode>(keycode);
      }
    }
    return 0;
  }

  [[nodiscard]] std::vector<KeySym> symbols_of(int keycode) const {
    if (m_per_keycode == 0 || keycode < m_min || keycode > m_max) {
      return {};
    }
    const auto first = m_symbols.begin() + static_cast<std::ptrdiff_t>(keycode - m_min) * m_per_keycode;
    return {first, first + m_per_keycode};
  }

  [[nodiscard]] int per_keycode() const { return m_per_keycode; }
  [[nodiscard]] int min_keycode() const { return m_min; }
  [[nodiscard]] int max_keycode() const { return m_max; }

private:
  int m_min = 0;
  int m_max = 0;
  int m_per_keycode = 0;
  std::vector<KeySym> m_symbols;
};

class XTestKeys final : public SyntheticKeys {
public:
  XTestKeys(Display* display, XTestKeysOptions options) : m_display(display), m_options(std::move(options)) {}
  XTestKeys(const XTestKeys&) = delete;
  XTestKeys& operator=(const XTestKeys&) = delete;

  ~XTestKeys() override {
    {
      const std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_changed.notify_all();
    if (m_restorer.joinable()) {
      m_restorer.join();
    }
    XCloseDisplay(m_display);
  }

  std::size_t send_paste_chord() override {
    const std::lock_guard lock(m_mutex);
    return send_chord();
  }

  bool any_held(std::uint32_t modifiers, std::span<const Key> keys) override {
    const std::lock_guard lock(m_mutex);
    return held(modifiers, keys);
  }

  std::optional<std::size_t> send_paste_chord_unless_held(std::uint32_t modifiers, std::span<const Key> keys) override {
    const std::lock_guard lock(m_mutex);
    // The key map and the chord's key codes are read first, so the server
    // grab spans only the key state's round trip and the four key events.
    // While the server is grabbed it serves no other client: a press that
    // xdotool, a remote desktop or an input tool sends lands before the look
    // or after the chord, never between, where it would take the chord into
    // a hot key's grab or make it Ctrl+Alt+V, and the chord's Ctrl up would
    // let go of that press's own Ctrl.
    const KeyboardMap map(m_display);
    const auto watched = keycodes_of(map, symbols_for(modifiers, keys));
    const ChordKeys chord = chord_keys(map);
    XGrabServer(m_display);
    std::optional<std::size_t> sent;
    if (!any_down(watched)) {
      if (m_options.between_look_and_chord) {
        m_options.between_look_and_chord();
      }
      sent = fake_chord(chord);
    }
    XUngrabServer(m_display);
    XSync(m_display, False);
    if (sent) {
      after_chord();
    }
    return sent;
  }

private:
  struct ChordKeys {
    KeyCode control = 0;
    KeyCode v = 0;
  };

  // With the lock held.
  std::size_t send_chord() {
    const KeyboardMap map(m_display);
    const std::size_t accepted = fake_chord(chord_keys(map));
    XSync(m_display, False);
    after_chord();
    return accepted;
  }

  // With the lock held.
  ChordKeys chord_keys(const KeyboardMap& map) {
    ChordKeys chord{map.find(XK_Control_L), map.find(XK_v)};
    if (chord.v == 0) {
      // A layout without a Latin V (Greek, Cyrillic, ...): a key code that no
      // key uses is lent to V for the chord and given back later.
      chord.v = lend_key_to_v(map);
    }
    return chord;
  }

  // Queues the four events; the caller flushes.
  std::size_t fake_chord(const ChordKeys& chord) {
    std::size_t accepted = 0;
    const auto send = [&](KeyCode key, bool press) {
      // A key the keyboard map lacks cannot be typed; it counts as not sent.
      if (key != 0 && XTestFakeKeyEvent(m_display, key, press ? True : False, CurrentTime) != 0) {
        ++accepted;
      }
    };
    send(chord.control, true);
    send(chord.v, true);
    send(chord.v, false);
    send(chord.control, false);
    return accepted;
  }

  // With the lock held.
  void after_chord() {
    if (m_lent != 0) {
      m_give_back_at = SteadyClock::now() + lent_key_hold;
      start_restorer();
    }
  }

  // With the lock held.
  bool held(std::uint32_t modifiers, std::span<const Key> keys) {
    const KeyboardMap map(m_display);
    return any_down(keycodes_of(map, symbols_for(modifiers, keys)));
  }

  // Whether any of the key codes is down, in the server's own key state: a
  // window's events would miss what a grab took.
  bool any_down(const std::vector<KeyCode>& keycodes) {
    std::array<char, 32> down{};
    XQueryKeymap(m_display, down.data());
    return std::any_of(keycodes.begin(), keycodes.end(), [&down](KeyCode keycode) {
      return (static_cast<unsigned char>(down[keycode / 8U]) >> (keycode % 8U) & 1U) != 0;
    });
  }

  // Every key code that gives one of the symbols at any level or group.
  static std::vector<KeyCode> keycodes_of(const KeyboardMap& map, const std::vector<KeySym>& symbols) {
    std::vector<KeyCode> keycodes;
    for (int keycode = map.min_keycode(); keycode <= map.max_keycode(); ++keycode) {
      const auto row = map.symbols_of(keycode);
      if (std::any_of(row.begin(), row.end(), [&symbols](KeySym symbol) {
            return symbol != NoSymbol && std::find(symbols.begin(), symbols.end(), symbol) != symbols.end();
          })) {
        keycodes.push_back(static_cast<KeyCode>(keycode));
      }
    }
    return keycodes;
  }

  // The key symbols of the modifiers, both sides, and of the keys.
  static std::vector<KeySym> symbols_for(std::uint32_t modifiers, std::span<const Key> keys) {
    std::vector<KeySym> symbols;
    // Room for every modifier's symbols and both keys, so nothing moves.
    symbols.reserve(16);
    const auto add_if = [&](Modifier modifier, std::initializer_list<KeySym> of_it) {
      if ((modifiers & static_cast<std::uint32_t>(modifier)) != 0) {
        for (const KeySym symbol : of_it) {
          symbols.push_back(symbol);
        }
      }
    };
    add_if(Modifier::control, {XK_Control_L, XK_Control_R});
    add_if(Modifier::alt, {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R});
    add_if(Modifier::shift, {XK_Shift_L, XK_Shift_R});
    add_if(Modifier::super, {XK_Super_L, XK_Super_R, XK_Hyper_L, XK_Hyper_R});
    for (const Key key : keys) {
      switch (key) {
      case Key::backspace:
        symbols.push_back(XK_BackSpace);
        break;
      case Key::space:
        symbols.push_back(XK_space);
        break;
      }
    }
    return symbols;
  }

  KeyCode lend_key_to_v(const KeyboardMap& map) {
    const KeyCode spare = map.spare();
    if (spare == 0 || map.per_keycode() < 2) {
      return 0;
    }
    std::vector<KeySym> row(static_cast<std::size_t>(map.per_keycode()), NoSymbol);
    row[0] = XK_v;
    row[1] = XK_V;
    XChangeKeyboardMapping(m_display, spare, map.per_keycode(), row.data(), 1);
    // Applied, and every client has been sent the mapping change, before the
    // keys that follow.
    XSync(m_display, False);
    m_lent = spare;
    return spare;
  }

  // With the lock held.
  void give_back_lent_key() {
    const KeyboardMap map(m_display);
    const auto row = map.symbols_of(m_lent);
    // Left alone when someone else has changed it since (a new layout).
    if (row.size() >= 2 && row[0] == XK_v && row[1] == XK_V) {
      std::vector<KeySym> empty(row.size(), NoSymbol);
      XChangeKeyboardMapping(m_display, m_lent, static_cast<int>(empty.size()), empty.data(), 1);
      XSync(m_display, False);
    }
    m_lent = 0;
  }

  // With the lock held. A restorer that has seen the key given back has let go
  // of the lock for good, so it can be joined here.
  void start_restorer() {
    if (m_restorer_running) {
      m_changed.notify_all();
      return;
    }
    if (m_restorer.joinable()) {
      m_restorer.join();
    }
    try {
      m_restorer = std::thread([this] { restore_when_due(); });
      m_restorer_running = true;
    } catch (const std::system_error&) {
      // Without a thread to wait, the key is given back at once.
      give_back_lent_key();
    }
  }

  void restore_when_due() {
    std::unique_lock lock(m_mutex);
    while (m_lent != 0 && !m_stopping) {
      m_changed.wait_until(lock, m_give_back_at);
      if (SteadyClock::now() >= m_give_back_at) {
        give_back_lent_key();
      }
    }
    if (m_lent != 0) {
      give_back_lent_key();
    }
    m_restorer_running = false;
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  Display* m_display;
  XTestKeysOptions m_options;
  KeyCode m_lent = 0;  // the key code lent to V, 0 when none is
  SteadyClock::time_point m_give_back_at;
  bool m_stopping = false;
  bool m_restorer_running = false;
  std::thread m_restorer;
};

} // namespace

Result<std::unique_ptr<SyntheticKeys>> create_xtest_keys(XTestKeysOptions options) {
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
  return std::make_unique<XTestKeys>(display, std::move(options));
}

} // namespace vantelo::platform
