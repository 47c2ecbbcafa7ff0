#include "platform/windows/beep_tones.hpp"

#include <windows.h>

#include "platform/result.hpp"
#include "platform/windows/last_error.hpp"

namespace vantelo::platform {
namespace {

class BeepTonePlayer final : public TonePlayer {
public:
  Result<void> play(unsigned frequency_hz, std::chrono::milliseconds duration) override {
    // Beep takes 37 to 32767 Hz; anything else is refused with the system's reason.
    if (Beep(frequency_hz, static_cast<DWORD>(duration.count())) == 0) {
      return last_error_failure();
    }
    return {};
  }
};

} // namespace

std::unique_ptr<TonePlayer> create_beep_tone_player() { return std::make_unique<BeepTonePlayer>(); }

} // namespace vantelo::platform
