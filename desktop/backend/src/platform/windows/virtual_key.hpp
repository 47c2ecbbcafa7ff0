#pragma once

#include <windows.h>

#include "platform/hotkeys.hpp"

namespace vantelo::platform {

// The virtual-key code of a hot key's main key, as RegisterHotKey, SendInput
// and GetAsyncKeyState name it.
[[nodiscard]] inline UINT virtual_key_of(Key key) {
  switch (key) {
  case Key::backspace:
    return VK_BACK;
  case Key::space:
    return VK_SPACE;
  }
  return 0;
}

} // namespace vantelo::platform
