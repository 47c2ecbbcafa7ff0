#include "platform/windows/win32_hotkeys.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <windows.h>

#include "platform/windows/last_error.hpp"
#include "platform/windows/virtual_key.hpp"

namespace vantelo::platform {
namespace {

constexpr wchar_t window_class_name[] = L"VanteloHotkeyWindow";
// Posted to deliver the front press of a registration; wParam is the registration.
constexpr UINT deliver_press_message = WM_APP + 1;
// Sent to run a registration on the window thread; lParam is the task.
constexpr UINT run_task_message = WM_APP + 2;
// Pause between two looks at a press's release mark.
constexpr auto release_poll_interval = std::chrono::milliseconds(1);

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

// The keys of each modifier, as a keyboard hook may report them.
struct ModifierKeys {
  Modifier modifier;
  std::array<UINT, 3> keys;
};
constexpr std::array<ModifierKeys, 4> modifier_keys{{
    {Modifier::control, {VK_CONTROL, VK_LCONTROL, VK_RCONTROL}},
    {Modifier::alt, {VK_MENU, VK_LMENU, VK_RMENU}},
    {Modifier::shift, {VK_SHIFT, VK_LSHIFT, VK_RSHIFT}},
    {Modifier::super, {VK_LWIN, VK_RWIN, VK_LWIN}},
}};

[[noreturn]] void thread_start_failed(const std::system_error& error) {
  std::fprintf(stderr, "failed to start the hot-key watching thread: %s\n", error.what());
  std::abort();
}

// Set once the hook saw the main key of one press go up.
using ReleaseSeen = std::shared_ptr<std::atomic<bool>>;

struct Registration {
  Hotkey hotkey;
  UINT key = 0;
  bool key_down = false;  // the main key went down for the newest press and not up since
  // The presses not yet done with, in order: the front one is being delivered
  // or watched, the others wait for their turn.
  std::deque<ReleaseSeen> presses;
};

class HotkeyCore;
// The facility whose hook runs on this thread.
thread_local HotkeyCore* hook_owner = nullptr;

class HotkeyCore : public std::enable_shared_from_this<HotkeyCore> {
public:
  explicit HotkeyCore(HotkeyDelivery deliver) : m_deliver(std::move(deliver)), m_thread(GetCurrentThreadId()) {}
  HotkeyCore(const HotkeyCore&) = delete;
  HotkeyCore& operator=(const HotkeyCore&) = delete;

  Result<void> open() {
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
    return start_hook();
  }

  // On the window thread.
  void close() {
    m_stopping.store(true);
    if (m_hook_thread.joinable()) {
      PostThreadMessageW(m_hook_thread_id, WM_QUIT, 0, 0);
      m_hook_thread.join();
    }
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

  Result<void> register_hotkey(const Hotkey& hotkey) {
    if (GetCurrentThreadId() == m_thread) {
      return add(hotkey);
    }
    // The registration belongs to the window's thread, where the task runs.
    Result<void> result;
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
        // The registration only reserves the combination; the hook sees its keys.
        return 0;
      case deliver_press_message:
        core->deliver_pressed(static_cast<std::size_t>(wparam));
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

  // Hot-key messages tell neither releases nor presses made while the window
  // thread is busy apart from repeats, so the keys are watched by a low-level
  // keyboard hook, which sees every key going down and up, in order, injected
  // ones and those of a registered combination included. It runs on a thread
  // of its own that does nothing else, so it never keeps the system waiting.
  Result<void> start_hook() {
    std::promise<Result<DWORD>> started;
    auto answer = started.get_future();
    try {
      m_hook_thread = std::thread([this, &started] { run_hook(started); });
    } catch (const std::system_error& error) {
      thread_start_failed(error);
    }
    auto thread_id = answer.get();
    if (!thread_id) {
      m_hook_thread.join();
      return std::unexpected(std::move(thread_id.error()));
    }
    m_hook_thread_id = *thread_id;
    return {};
  }

  // On the hook thread.
  void run_hook(std::promise<Result<DWORD>>& started) {
    MSG message;
    // The thread's queue, for the WM_QUIT that ends it.
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    hook_owner = this;
    {
      const std::lock_guard state(m_state_mutex);
      for (const auto& [modifier, keys] : modifier_keys) {
        for (const UINT key : keys) {
          m_key_down[key] = (static_cast<unsigned short>(GetAsyncKeyState(static_cast<int>(key))) & 0x8000U) != 0;
        }
      }
    }
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, &HotkeyCore::keyboard_hook, GetModuleHandleW(nullptr), 0);
    if (hook == nullptr) {
      started.set_value(last_error_failure());
      return;
    }
    started.set_value(GetCurrentThreadId());
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      DispatchMessageW(&message);
    }
    UnhookWindowsHookEx(hook);
  }

  static LRESULT CALLBACK keyboard_hook(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION && hook_owner != nullptr) {
      const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
      hook_owner->on_key(event->vkCode, (event->flags & LLKHF_UP) != 0);
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }

  std::uint32_t held_modifiers() const {
    std::uint32_t held = 0;
    for (const auto& [modifier, keys] : modifier_keys) {
      for (const UINT key : keys) {
        if (m_key_down[key]) {
          held |= static_cast<std::uint32_t>(modifier);
        }
      }
    }
    return held;
  }

  // On the hook thread, for every key going down or up.
  void on_key(DWORD key, bool up) {
    const std::lock_guard state(m_state_mutex);
    if (key < m_key_down.size()) {
      m_key_down[key] = !up;
    }
    if (m_stopping.load()) {
      return;
    }
    for (std::size_t index = 0; index < m_registrations.size(); ++index) {
      Registration& registration = m_registrations[index];
      if (registration.key != key) {
        continue;
      }
      if (up) {
        // Whatever modifiers are still held: the release is the main key's.
        if (registration.key_down) {
          registration.key_down = false;
          registration.presses.back()->store(true);
        }
        continue;
      }
      if (registration.key_down || held_modifiers() != registration.hotkey.modifiers) {
        continue;  // the system repeating a held key, or another combination
      }
      registration.key_down = true;
      registration.presses.push_back(std::make_shared<std::atomic<bool>>(false));
      if (registration.presses.size() == 1) {
        post_delivery(index);
      }
      // Otherwise it waits until the presses before it are done with.
    }
  }

  // The front press of the registration, to be delivered on the window thread.
  void post_delivery(std::size_t index) {
    const std::lock_guard window(m_window_mutex);
    if (m_window != nullptr) {
      PostMessageW(m_window, deliver_press_message, index, 0);
    }
  }

  Result<void> add(const Hotkey& hotkey) {
    if (m_stopping.load() || m_window == nullptr) {
      return std::unexpected(std::string("the hot-key facility has stopped"));
    }
    const UINT key = virtual_key_of(hotkey.key);
    // Identifiers 1, 2, ... name the registrations in order.
    const int id = static_cast<int>(m_registrations.size() + 1);
    if (RegisterHotKey(m_window, id, system_modifiers(hotkey.modifiers), key) == 0) {
      return last_error_failure();
    }
    const std::lock_guard state(m_state_mutex);
    m_registrations.push_back(Registration{.hotkey = hotkey, .key = key, .key_down = false, .presses = {}});
    return {};
  }

  // On the window thread.
  void deliver_pressed(std::size_t index) {
    if (m_stopping.load()) {
      return;
    }
    Hotkey hotkey;
    ReleaseSeen released;
    {
      const std::lock_guard state(m_state_mutex);
      if (index >= m_registrations.size() || m_registrations[index].presses.empty()) {
        return;
      }
      hotkey = m_registrations[index].hotkey;
      released = m_registrations[index].presses.front();
    }
    {
      const std::lock_guard delivery(m_delivery_mutex);
      m_deliver(hotkey, ShortcutState::pressed);
    }
    try {
      std::thread([core = shared_from_this(), index, hotkey, released] {
        core->watch_release(index, hotkey, released);
      }).detach();
    } catch (const std::system_error& error) {
      thread_start_failed(error);
    }
  }

  // On a key-watching thread of its own.
  void watch_release(std::size_t index, const Hotkey& hotkey, const ReleaseSeen& released) {
    while (!released->load()) {
      if (m_stopping.load()) {
        return;
      }
      std::this_thread::sleep_for(release_poll_interval);
    }
    {
      const std::lock_guard delivery(m_delivery_mutex);
      if (m_stopping.load()) {
        return;
      }
      m_deliver(hotkey, ShortcutState::released);
    }
    const std::lock_guard state(m_state_mutex);
    auto& presses = m_registrations[index].presses;
    presses.pop_front();
    if (!presses.empty()) {
      post_delivery(index);
    }
  }

  HotkeyDelivery m_deliver;
  DWORD m_thread;
  std::mutex m_window_mutex;  // m_window against the posts of the hook and the watchers
  HWND m_window = nullptr;
  std::thread m_hook_thread;
  DWORD m_hook_thread_id = 0;
  std::mutex m_delivery_mutex;  // one delivery at a time
  std::mutex m_state_mutex;     // the registrations and the keys held, shared with the hook and the watchers
  std::atomic<bool> m_stopping{false};
  std::array<bool, 256> m_key_down{};
  std::vector<Registration> m_registrations;
};

class Win32Hotkeys final : public GlobalHotkeys {
public:
  explicit Win32Hotkeys(std::shared_ptr<HotkeyCore> core) : m_core(std::move(core)) {}
  Win32Hotkeys(const Win32Hotkeys&) = delete;
  Win32Hotkeys& operator=(const Win32Hotkeys&) = delete;
  ~Win32Hotkeys() override { m_core->close(); }

  Result<void> register_hotkey(const Hotkey& hotkey) override {
    return m_core->register_hotkey(hotkey);
  }

private:
  std::shared_ptr<HotkeyCore> m_core;
};

} // namespace

Result<std::unique_ptr<GlobalHotkeys>> create_win32_hotkeys(HotkeyDelivery deliver) {
  auto core = std::make_shared<HotkeyCore>(std::move(deliver));
  TRY(core->open());
  return std::make_unique<Win32Hotkeys>(std::move(core));
}

} // namespace vantelo::platform
