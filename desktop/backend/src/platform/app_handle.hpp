#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clipboard.hpp"
#include "platform/clock.hpp"
#include "platform/hotkeys.hpp"
#include "platform/result.hpp"
#include "platform/state_registry.hpp"
#include "platform/synthetic_keys.hpp"
#include "platform/tones.hpp"

namespace vantelo::platform {

// The desktop facilities the dictation engine drives.
struct DesktopServices {
  Clipboard& clipboard;
  SyntheticKeys& keys;
  TonePlayer& tones;
  Clock& clock;
};

// The running shell application, as the backend sees it. The GTK shell and the
// in-process fake of the tests implement it.
class ShellServices {
public:
  explicit ShellServices(DesktopServices desktop) : m_desktop(desktop) {}
  virtual ~ShellServices() = default;
  ShellServices(const ShellServices&) = delete;
  ShellServices& operator=(const ShellServices&) = delete;

  [[nodiscard]] StateRegistry& state_registry() { return m_registry; }
  [[nodiscard]] DesktopServices& desktop() { return m_desktop; }

  // Sends an event with a JSON payload to every listener of its name; callable
  // from any thread.
  [[nodiscard]] virtual Result<void> emit_event(std::string_view name, std::string payload_json) = 0;
  // An empty buffer to write the next payload into, with room for one as large
  // as the last: one that an earlier event has been through, where the shell
  // keeps them, so a payload as large as the whole history is not written
  // into fresh memory every time.
  [[nodiscard]] virtual std::string payload_buffer() { return {}; }
  // The per-user application-data directory named by the application identifier.
  [[nodiscard]] virtual Result<std::filesystem::path> app_data_dir() const = 0;
  // Adds the global hot-key plug-in with its one handler to the running application.
  [[nodiscard]] virtual Result<GlobalHotkeys*> add_hotkey_plugin(ShortcutHandler handler) = 0;

private:
  StateRegistry m_registry;
  DesktopServices m_desktop;
};

// A cheap, copyable handle on the running application; copies go to other threads.
class AppHandle {
public:
  explicit AppHandle(std::shared_ptr<ShellServices> shell) : m_shell(std::move(shell)) {}

  template <class T>
  [[nodiscard]] std::shared_ptr<T> try_state() const {
    return m_shell->state_registry().try_get<T>();
  }
  [[nodiscard]] StateRegistry& state_registry() const { return m_shell->state_registry(); }
  [[nodiscard]] DesktopServices& desktop() const { return m_shell->desktop(); }
  [[nodiscard]] Result<void> emit(std::string_view name, std::string payload_json) const {
    return m_shell->emit_event(name, std::move(payload_json));
  }
  [[nodiscard]] std::string payload_buffer() const { return m_shell->payload_buffer(); }
  [[nodiscard]] Result<std::filesystem::path> app_data_dir() const { return m_shell->app_data_dir(); }
  [[nodiscard]] Result<GlobalHotkeys*> add_hotkey_plugin(ShortcutHandler handler) const {
    return m_shell->add_hotkey_plugin(std::move(handler));
  }

private:
  std::shared_ptr<ShellServices> m_shell;
};

} // namespace vantelo::platform
