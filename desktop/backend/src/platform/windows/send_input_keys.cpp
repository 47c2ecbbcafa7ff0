#include "platform/windows/send_input_keys.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include <windows.h>

#include "platform/windows/virtual_key.hpp"

namespace vantelo::platform {
namespace {

static_assert(sizeof(INPUT) == 40, "SendInput is handed the 64-bit INPUT structure");

INPUT key_event(WORD virtual_key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = virtual_key;
  input.ki.wScan = 0;
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  input.ki.time = 0;
  input.ki.dwExtraInfo = 0;
  return input;
}

class SendInputKeys final : public SyntheticKeys {
public:
  std::size_t send_paste_chord() override {
    // One call, so no other input can fall between the four events.
    std::array<INPUT, paste_chord_events> chord{key_event(VK_CONTROL, false), key_event('V', false),
                                               key_event('V', true), key_event(VK_CONTROL, true)};
    return SendInput(static_cast<UINT>(chord.size()), chord.data(), sizeof(INPUT));
  }

  bool any_held(std::uint32_t modifiers, std::span<const Key> keys) override {
    // The keyboard's state as the system has it now, not as this thread's
    // messages last said.
    const auto down = [](int virtual_key) { return (GetAsyncKeyState(virtual_key) & 0x8000) != 0; };
    const auto held = [&](Modifier modifier, std::initializer_list<int> virtual_keys) {
      return (modifiers & static_cast<std::uint32_t>(modifier)) != 0 &&
             std::any_of(virtual_keys.begin(), virtual_keys.end(), down);
    };
    // VK_CONTROL, VK_MENU and VK_SHIFT stand for either side.
    if (held(Modifier::control, {VK_CONTROL}) || held(Modifier::alt, {VK_MENU}) ||
        held(Modifier::shift, {VK_SHIFT}) || held(Modifier::super, {VK_LWIN, VK_RWIN})) {
      return true;
    }
    return std::any_of(keys.begin(), keys.end(), [&](Key key) { return down(virtual_key_of(key)); });
  }

  std::optional<std::size_t> send_paste_chord_unless_held(std::uint32_t modifiers, std::span<const Key> keys) override {
    // Nothing here keeps other input out between the look and the call.
    if (any_held(modifiers, keys)) {
      return std::nullopt;
    }
    return send_paste_chord();
  }
};

} // namespace

std::unique_ptr<SyntheticKeys> create_send_input_keys() { return std::make_unique<SendInputKeys>(); }

} // namespace vantelo::platform
