#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/result.hpp"
#include "platform/synthetic_keys.hpp"

namespace vantelo::platform {

struct XTestKeysOptions {
  // Tests only: runs on the pasting thread after the look at the keys and
  // before the chord, where another client's press must not land. It may send
  // requests on a connection of its own but must not wait for their answers:
  // the server serves nobody else until the chord is in.
  std::function<void()> between_look_and_chord;
};

// Synthetic keys through the XTest extension of the X display named by DISPLAY,
// on a connection of their own.
[[nodiscard]] Result<std::unique_ptr<SyntheticKeys>> create_xtest_keys(XTestKeysOptions options = {});

} // namespace vantelo::platform
