#include "platform/windows/send_input_keys.hpp"

#include <array>

#include <windows.h>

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
};

} // namespace

std::unique_ptr<SyntheticKeys> create_send_input_keys() { return std::make_unique<SendInputKeys>(); }

} // namespace vantelo::platform
