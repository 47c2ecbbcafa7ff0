#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/app_handle.hpp"
#include "platform/result.hpp"

namespace vantelo::dictation {

// Waits of the paste: after the clipboard write, before the keys; after the
// keys, before the saved text goes back.
inline constexpr std::chrono::milliseconds paste_keys_delay{80};
inline constexpr std::chrono::milliseconds restore_delay{160};
// Where the target application fetches the paste lazily (X11), the saved text
// goes back only once it has, or after this much more.
inline constexpr std::chrono::milliseconds paste_fetch_bound{1000};

// Before the keys go, the paste waits, polling, until neither hot key nor any
// modifier is held; past the bound it gives up with `keys_held_message`, the
// transcript left on the clipboard for the user to paste. The bound lies past
// the longest capture (90 s), so a next dictation held as long as it may still
// lets the earlier one through when its keys come up.
inline constexpr std::chrono::milliseconds held_keys_poll{5};
inline constexpr std::chrono::milliseconds held_keys_bound{120'000};
inline constexpr const char* keys_held_message =
    "a hot key or modifier key was still held after 120 s; the transcript is on the clipboard to paste by hand";

// A place in the line of pastes. Pastes run one at a time, each once every
// earlier place has been used or given up: a finish takes its place as it
// takes the capture, so texts arrive in the order they were spoken, whichever
// transcription ends first. The place is given up when dropped.
class PasteTurn {
public:
  PasteTurn();
  PasteTurn(const PasteTurn&) = delete;
  PasteTurn& operator=(const PasteTurn&) = delete;
  ~PasteTurn();
  // Returns once every earlier place has been given up.
  void wait();
  void give_up();

private:
  std::uint64_t m_place;
  bool m_given_up = false;
};

// Puts the text on the clipboard and types Ctrl+V into the focused window;
// with `preserve_clipboard`, the clipboard's previous text is put back after.
// True when the keys were sent, false when the text was blank (nothing is
// touched then), or an error text. Without a turn it takes the next place.
[[nodiscard]] Result<bool> paste_text(platform::DesktopServices& desktop, std::string_view text,
                                      bool preserve_clipboard);
[[nodiscard]] Result<bool> paste_text(platform::DesktopServices& desktop, std::string_view text,
                                      bool preserve_clipboard, PasteTurn& turn);

} // namespace vantelo::dictation
