#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_handle.hpp"
#include "platform/result.hpp"
#include "platform/testing/fake_clock.hpp"
#include "platform/testing/fake_desktop.hpp"

namespace vantelo::platform::testing {

// A hot-key facility that accepts or refuses registrations as told.
class FakeHotkeys final : public GlobalHotkeys {
public:
  Result<void> register_hotkey(const Hotkey& hotkey) override {
    for (const auto& [key, reason] : refusals) {
      if (key == hotkey) {
        return std::unexpected(reason);
      }
    }
    registered.push_back(hotkey);
    return {};
  }
  std::vector<std::pair<Hotkey, std::string>> refusals;
  std::vector<Hotkey> registered;
};

struct EmittedEvent {
  std::string name;
  std::string payload;
};

// The shell of the tests: events are recorded, the data directory is a folder of
// the test's choosing, and the hot-key plug-in is a FakeHotkeys.
class FakeShell final : public ShellServices {
public:
  FakeShell() : ShellServices(DesktopServices{clipboard, keys, tones, clock}) {}

  Result<void> emit_event(std::string_view name, std::string payload_json) override {
    const std::lock_guard lock(m_mutex);
    if (emit_failure) {
      return std::unexpected(*emit_failure);
    }
    m_events.push_back({std::string(name), std::move(payload_json)});
    return {};
  }
  Result<std::filesystem::path> app_data_dir() const override {
    if (!data_dir) {
      return std::unexpected("unknown path");
    }
    return *data_dir;
  }
  Result<GlobalHotkeys*> add_hotkey_plugin(ShortcutHandler shortcut_handler) override {
    if (plugin_failure) {
      return std::unexpected(*plugin_failure);
    }
    handler = std::move(shortcut_handler);
    return &hotkeys;
  }

  [[nodiscard]] std::vector<EmittedEvent> events() const {
    const std::lock_guard lock(m_mutex);
    return m_events;
  }

  FakeClipboard clipboard;
  FakeKeys keys;
  FakeTones tones;
  FakeClock clock;
  FakeHotkeys hotkeys;
  ShortcutHandler handler;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::string> emit_failure;
  std::optional<std::string> plugin_failure;

private:
  mutable std::mutex m_mutex;
  std::vector<EmittedEvent> m_events;
};

// A shell and its handle, as the tests hold them.
inline std::pair<std::shared_ptr<FakeShell>, AppHandle> make_fake_app() {
  auto shell = std::make_shared<FakeShell>();
  return {shell, AppHandle(shell)};
}

} // namespace vantelo::platform::testing
