#include "dictation/text_insertion.hpp"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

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

// Pastes take turns in the order they come. Two captures that end together
// would otherwise interleave their clipboard steps, and the second would save
// the first transcript as the user's text and put it back in place of theirs;
// and a paste waiting for the keys must not be overtaken by a later one.
class PasteTurns {
public:
  class Turn {
  public:
    explicit Turn(PasteTurns& turns) : m_turns(turns) { m_turns.wait_for_turn(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { m_turns.pass_on(); }

  private:
    PasteTurns& m_turns;
  };

private:
  void wait_for_turn() {
    std::unique_lock lock(m_mutex);
    const std::uint64_t ticket = m_next++;
    m_changed.wait(lock, [&] { return m_serving == ticket; });
  }
  void pass_on() {
    {
      const std::lock_guard lock(m_mutex);
      ++m_serving;
    }
    m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::uint64_t m_next = 0;
  std::uint64_t m_serving = 0;
};

PasteTurns& paste_turns() {
  static PasteTurns turns;
  return turns;
}

// False when the keys were still held at the bound.
bool wait_until_keys_up(platform::DesktopServices& desktop) {
  const auto give_up_at = desktop.clock.now_monotonic() + held_keys_bound;
  while (desktop.keys.any_held(modifiers_up, keys_up)) {
    if (desktop.clock.now_monotonic() >= give_up_at) {
      return false;
    }
    desktop.clock.sleep_for(held_keys_poll);
  }
  return true;
}

} // namespace

std::expected<bool, std::string> paste_text(platform::DesktopServices& desktop, std::string_view text,
                                            bool preserve_clipboard) {
  if (core::is_blank(text)) {
    return false;
  }
  const PasteTurns::Turn turn(paste_turns());

  std::optional<std::string> saved;
  if (preserve_clipboard) {
    if (auto previous = desktop.clipboard.read_text()) {
      saved = std::move(*previous);
    }
  }

  if (auto written = desktop.clipboard.write_text(std::string(text)); !written) {
    return std::unexpected(written.error());
  }
  desktop.clock.sleep_for(paste_keys_delay);
  if (!wait_until_keys_up(desktop)) {
    return std::unexpected(std::string(keys_held_message));
  }

  const std::size_t sent = desktop.keys.send_paste_chord();
  if (sent < platform::SyntheticKeys::paste_chord_events) {
    return std::unexpected("SendInput only dispatched " + std::to_string(sent) + " of " +
                           std::to_string(platform::SyntheticKeys::paste_chord_events) + " key events");
  }
  desktop.clock.sleep_for(restore_delay);

  if (saved) {
    // A restore that overtook a lazy paste would paste the old text instead.
    desktop.clipboard.wait_until_fetched(paste_fetch_bound);
    if (auto restored = desktop.clipboard.write_text(*saved); !restored) {
      return std::unexpected(restored.error());
    }
  }
  return true;
}

} // namespace vantelo::dictation
