#include "dictation/text_insertion.hpp"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

#include "core/unicode_text.hpp"
#include "dictation/shortcuts.hpp"

namespace vantelo::dictation {
namespace {

using platform::Modifier;

constexpr std::uint32_t every_modifier = static_cast<std::uint32_t>(Modifier::control) |
                                         static_cast<std::uint32_t>(Modifier::alt) |
                                         static_cast<std::uint32_t>(Modifier::shift) |
                                         static_cast<std::uint32_t>(Modifier::super);

// What must be up before the chord goes. While a hot key is down its grab
// takes every key event, synthetic ones too, so the target would get nothing;
// and a held modifier other than the chord's own Ctrl turns Ctrl+V into
// another chord, Ctrl+Alt+V under a held hot key.
constexpr std::uint32_t modifiers_up = hold_to_talk_hotkey.modifiers | toggle_hotkey.modifiers |
                                       (every_modifier & ~static_cast<std::uint32_t>(Modifier::control));
constexpr std::array<platform::Key, 2> keys_up{hold_to_talk_hotkey.key, toggle_hotkey.key};

// The line of pastes: places are taken in order, and the holder of the first
// place not yet given up has its turn. Two captures that end together would
// otherwise interleave their clipboard steps, and the second would save the
// first transcript as the user's text and put it back in place of theirs.
class PasteLine {
public:
  std::uint64_t take() {
    const std::lock_guard lock(m_mutex);
    return m_next++;
  }
  void wait_for(std::uint64_t place) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_serving == place; });
  }
  void give_up(std::uint64_t place) {
    {
      const std::lock_guard lock(m_mutex);
      m_given_up.insert(place);
      while (m_given_up.erase(m_serving) != 0) {
        ++m_serving;
      }
    }
    m_changed.notify_all();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::uint64_t m_next = 0;
  std::uint64_t m_serving = 0;
  std::set<std::uint64_t> m_given_up;  // places after the one served
};

PasteLine& paste_line() {
  static PasteLine line;
  return line;
}

// Sends the chord once none of the keys is held; nullopt when they still were
// at the bound.
std::optional<std::size_t> send_chord_when_keys_up(platform::DesktopServices& desktop) {
  const auto give_up_at = desktop.clock.now_monotonic() + held_keys_bound;
  while (true) {
    // A cheap look first; the chord comes with a look of its own just before it.
    if (!desktop.keys.any_held(modifiers_up, keys_up)) {
      if (auto sent = desktop.keys.send_paste_chord_unless_held(modifiers_up, keys_up)) {
        return sent;
      }
    }
    if (desktop.clock.now_monotonic() >= give_up_at) {
      return std::nullopt;
    }
    desktop.clock.sleep_for(held_keys_poll);
  }
}

} // namespace

PasteTurn::PasteTurn() : m_place(paste_line().take()) {}

PasteTurn::~PasteTurn() { give_up(); }

void PasteTurn::wait() { paste_line().wait_for(m_place); }

void PasteTurn::give_up() {
  if (!m_given_up) {
    m_given_up = true;
    paste_line().give_up(m_place);
  }
}

Result<bool> paste_text(platform::DesktopServices& desktop, std::string_view text,
                        bool preserve_clipboard) {
  PasteTurn turn;
  return paste_text(desktop, text, preserve_clipboard, turn);
}

Result<bool> paste_text(platform::DesktopServices& desktop, std::string_view text,
                        bool preserve_clipboard, PasteTurn& turn) {
  if (core::is_blank(text)) {
    return false;
  }
  turn.wait();
  struct Done {
    PasteTurn& turn;
    ~Done() { turn.give_up(); }
  } const done{turn};

  std::optional<std::string> saved;
  if (preserve_clipboard) {
    if (auto previous = desktop.clipboard.read_text()) {
      saved = std::move(*previous);
    }
  }

  TRY(desktop.clipboard.write_text(std::string(text)));
  desktop.clock.sleep_for(paste_keys_delay);
  const auto chord = send_chord_when_keys_up(desktop);
  if (!chord) {
    return std::unexpected(std::string(keys_held_message));
  }
  const std::size_t sent = *chord;
  if (sent < platform::SyntheticKeys::paste_chord_events) {
    return std::unexpected("SendInput only dispatched " + std::to_string(sent) + " of " +
                           std::to_string(platform::SyntheticKeys::paste_chord_events) + " key events");
  }
  desktop.clock.sleep_for(restore_delay);

  if (saved) {
    // A restore that overtook a lazy paste would paste the old text instead.
    desktop.clipboard.wait_until_fetched(paste_fetch_bound);
    TRY(desktop.clipboard.write_text(*saved));
  }
  return true;
}

} // namespace vantelo::dictation
