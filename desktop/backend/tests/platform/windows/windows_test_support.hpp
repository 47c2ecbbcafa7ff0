#pragma once

// Helpers of the Windows layer's tests, which run against the real Win32 calls
// (under Wine here).

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace vantelo::testing {

// A program built beside the running test.
inline std::filesystem::path sibling_program(const std::wstring& name) {
  std::wstring own(MAX_PATH, L'\0');
  own.resize(GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
  return std::filesystem::path(own).parent_path() / name;
}

// Runs this thread's message loop until `done` holds or the bound has passed;
// gives whether it held.
inline bool pump_messages_until(const std::function<bool()>& done,
                                std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Keeps the message loop running for a while, for events that must not come.
inline void pump_messages_for(std::chrono::milliseconds duration) {
  pump_messages_until([] { return false; }, duration);
}

// Key events into the desktop's input stream.
inline void send_keys(std::initializer_list<std::pair<WORD, bool>> keys) {
  std::vector<INPUT> inputs;
  for (const auto& [key, up] : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

} // namespace vantelo::testing

#include "platform/child_process.hpp"
#include "platform/result.hpp"

namespace vantelo::testing {

// A fixture program run alongside the test until it is dropped (which ends
// its standard input, its cue to exit).
class RunningProbe {
public:
  explicit RunningProbe(const std::vector<std::string>& argv) : m_child(platform::PipedChild::spawn(argv)) {}

  [[nodiscard]] bool started() const { return m_child.has_value(); }

  // The first line it writes, without its line feed.
  [[nodiscard]] std::string first_line() {
    std::string line;
    char c = 0;
    while (m_child && m_child->read_some(&c, 1).value_or(0) == 1 && c != '\n') {
      line += c;
    }
    return line;
  }

  // Writes to its standard input.
  void say(std::string_view text) {
    if (m_child) {
      [[maybe_unused]] const auto written = m_child->write_all(text);
    }
  }

  // Waits until its standard output ends, as it does when it exits.
  void wait_for_exit() {
    char c = 0;
    while (m_child && m_child->read_some(&c, 1).value_or(0) == 1) {
    }
  }

private:
  vantelo::Result<platform::PipedChild> m_child;
};

} // namespace vantelo::testing
