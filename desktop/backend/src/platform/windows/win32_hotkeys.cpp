#include "platform/windows/win32_hotkeys.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <windows.h>

#include "platform/windows/last_error.hpp"

namespace vantelo::platform {
namespace {

constexpr wchar_t window_class_name[] = L"VanteloHotkeyWindow";
// Posted by a key watcher once Released was delivered; wParam is the registration.
constexpr UINT end_press_message = WM_APP + 1;
// Sent to run a registration on the window thread; lParam is the task.
constexpr UINT run_task_message = WM_APP + 2;
// Pause between two looks at the key state while a hot key is held.
constexpr auto key_poll_interval = std::chrono::milliseconds(1);

UINT system_modifiers(std::uint32_t modifiers) {
  UINT mask = MOD_NOREPEAT;
  if ((modifiers & static_cast<std::uint32_t>(Modifier::control)) != 0) {
    mask |= MOD_CONTROL;
  }
  if ((modifiers & static_cast<std::uint32_t>(Modifier::alt)) != 0) {
    mask |= MOD_ALT;
  }
  if ((modifiers & static_cast<std::uint32_t>(Modifier::shift)) != 0) {
    mask |= MOD_SHIFT;
  }
  if ((modifiers & static_cast<std::uint32_t>(Modifier::super)) != 0) {
    mask |= MOD_WIN;
  }
  return mask;
}

UINT virtual_key(Key key) {
  switch (key) {
  case Key::backspace:
    return VK_BACK;
  case Key::space:
    return VK_SPACE;
  }
  return 0;
}

bool key_is_down(UINT key) { return (static_cast<unsigned short>(GetAsyncKeyState(static_cast<int>(key))) & 0x8000U) != 0; }

[[noreturn]] void thread_start_failed(const std::system_error& error) {
  std::fprintf(stderr, "failed to start the hot-key watching thread: %s\n", error.what());
  std::abort();
}

struct Registration {
  Hotkey hotkey;
  UINT key = 0;
  bool down = false;           // a press is being handled or watched
  bool release_seen = false;   // the watcher saw the key up since that press
  DWORD release_tick = 0;      // when it did
  bool press_pending = false;  // a new press came before the watcher finished
};

class HotkeyCore : public std::enable_shared_from_this<HotkeyCore> {
public:
  explicit HotkeyCore(HotkeyDelivery deliver) : m_deliver(std::move(deliver)), m_thread(GetCurrentThreadId()) {}
  HotkeyCore(const HotkeyCore&) = delete;
  HotkeyCore& operator=(const HotkeyCore&) = delete;

  std::expected<void, std::string> open() {
    static std::once_flag registered;
    static bool class_ready = false;
    std::call_once(registered, [] {
      WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof(window_class);
      window_class.lpfnWndProc = &HotkeyCore::window_procedure;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = window_class_name;
      class_ready = RegisterClassExW(&window_class) != 0;
    });
    if (!class_ready) {
      return last_error_failure();
    }
    m_window = CreateWindowExW(0, window_class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (m_window == nullptr) {
      return last_error_failure();
    }
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return {};
  }

  // On the window thread.
  void close() {
    m_stopping.store(true);
    {
      // A Released being delivered finishes; none starts after this.
      const std::lock_guard delivery(m_delivery_mutex);
    }
    const std::lock_guard window(m_window_mutex);
    if (m_window == nullptr) {
      return;
    }
    for (std::size_t index = 0; index < m_registrations.size(); ++index) {
      UnregisterHotKey(m_window, static_cast<int>(index + 1));
    }
    DestroyWindow(m_window);
    m_window = nullptr;
  }

  std::expected<void, std::string> register_hotkey(const Hotkey& hotkey) {
    if (GetCurrentThreadId() == m_thread) {
      return add(hotkey);
    }
    // The registration belongs to the window's thread, where the task runs.
    std::expected<void, std::string> result;
    std::function<void()> task = [&] { result = add(hotkey); };
    SendMessageW(m_window, run_task_message, 0, reinterpret_cast<LPARAM>(&task));
    return result;
  }

private:
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* core = reinterpret_cast<HotkeyCore*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (core != nullptr) {
      switch (message) {
      case WM_HOTKEY:
        core->on_hotkey(static_cast<std::size_t>(wparam), static_cast<DWORD>(GetMessageTime()));
        return 0;
      case end_press_message:
        core->end_press(static_cast<std::size_t>(wparam));
        return 0;
      case run_task_message:
        (*reinterpret_cast<std::function<void()>*>(lparam))();
        return 0;
      default:
        break;
      }
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  std::expected<void, std::string> add(const Hotkey& hotkey) {
    if (m_stopping.load() || m_window == nullptr) {
      return std::unexpected(std::string("the hot-key facility has stopped"));
    }
    const UINT key = virtual_key(hotkey.key);
    // Identifiers 1, 2, ... name the registrations in order.
    const int id = static_cast<int>(m_registrations.size() + 1);
    if (RegisterHotKey(m_window, id, system_modifiers(hotkey.modifiers), key) == 0) {
      return last_error_failure();
    }
    const std::lock_guard state(m_state_mutex);
    m_registrations.push_back(Registration{.hotkey = hotkey, .key = key});
    return {};
  }

  // On the window thread, for each WM_HOTKEY.
  void on_hotkey(std::size_t id, DWORD message_time) {
    std::unique_lock state(m_state_mutex);
    if (id == 0 || id > m_registrations.size() || m_stopping.load()) {
      return;
    }
    const std::size_t index = id - 1;
    Registration& registration = m_registrations[index];
    if (!registration.down) {
      registration.down = true;
      registration.release_seen = false;
      state.unlock();
      deliver_pressed(index);
      return;
    }
    // While the press is held, a hot-key message is the key repeating. Once the
    // watcher saw it up, the key down again, or a message sent after that, is a
    // new press; it follows the Released still on its way.
    if (registration.release_seen &&
        (key_is_down(registration.key) || static_cast<LONG>(message_time - registration.release_tick) > 0)) {
      registration.press_pending = true;
    }
  }

  // On the window thread.
  void deliver_pressed(std::size_t index) {
    if (m_stopping.load()) {
      return;
    }
    Hotkey hotkey;
    UINT key = 0;
    {
      const std::lock_guard state(m_state_mutex);
      hotkey = m_registrations[index].hotkey;
      key = m_registrations[index].key;
    }
    {
      const std::lock_guard delivery(m_delivery_mutex);
      m_deliver(hotkey, ShortcutState::pressed);
    }
    try {
      std::thread([core = shared_from_this(), index, hotkey, key] { core->watch_release(index, hotkey, key); })
          .detach();
    } catch (const std::system_error& error) {
      thread_start_failed(error);
    }
  }

  // On a key-watching thread of its own.
  void watch_release(std::size_t index, const Hotkey& hotkey, UINT key) {
    while (key_is_down(key)) {
      if (m_stopping.load()) {
        return;
      }
      std::this_thread::sleep_for(key_poll_interval);
    }
    {
      const std::lock_guard state(m_state_mutex);
      m_registrations[index].release_seen = true;
      m_registrations[index].release_tick = GetTickCount();
    }
    {
      const std::lock_guard delivery(m_delivery_mutex);
      if (m_stopping.load()) {
        return;
      }
      m_deliver(hotkey, ShortcutState::released);
    }
    // Behind every hot-key message the key sent before it went up, so those
    // still meet the press they belong to.
    const std::lock_guard window(m_window_mutex);
    if (m_window != nullptr) {
      PostMessageW(m_window, end_press_message, index, 0);
    }
  }

  // On the window thread, once Released was delivered.
  void end_press(std::size_t index) {
    bool again = false;
    {
      const std::lock_guard state(m_state_mutex);
      if (index >= m_registrations.size()) {
        return;
      }
      Registration& registration = m_registrations[index];
      again = registration.press_pending;
      registration.down = again;
      registration.release_seen = false;
      registration.press_pending = false;
    }
    if (again) {
      deliver_pressed(index);
    }
  }

  HotkeyDelivery m_deliver;
  DWORD m_thread;
  std::mutex m_window_mutex;  // m_window against the watchers' posts
  HWND m_window = nullptr;
  std::mutex m_delivery_mutex;  // one delivery at a time
  std::mutex m_state_mutex;     // the registrations, shared with the watchers
  std::atomic<bool> m_stopping{false};
  std::vector<Registration> m_registrations;
};

class Win32Hotkeys final : public GlobalHotkeys {
public:
  explicit Win32Hotkeys(std::shared_ptr<HotkeyCore> core) : m_core(std::move(core)) {}
  Win32Hotkeys(const Win32Hotkeys&) = delete;
  Win32Hotkeys& operator=(const Win32Hotkeys&) = delete;
  ~Win32Hotkeys() override { m_core->close(); }

  std::expected<void, std::string> register_hotkey(const Hotkey& hotkey) override {
    return m_core->register_hotkey(hotkey);
  }

private:
  std::shared_ptr<HotkeyCore> m_core;
};

} // namespace

std::expected<std::unique_ptr<GlobalHotkeys>, std::string> create_win32_hotkeys(HotkeyDelivery deliver) {
  auto core = std::make_shared<HotkeyCore>(std::move(deliver));
  if (auto opened = core->open(); !opened) {
    return std::unexpected(opened.error());
  }
  return std::make_unique<Win32Hotkeys>(std::move(core));
}

} // namespace vantelo::platform
