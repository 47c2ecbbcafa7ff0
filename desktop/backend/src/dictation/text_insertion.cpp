#include "dictation/text_insertion.hpp"

#include <mutex>
#include <optional>

#include "core/unicode_text.hpp"

namespace vantelo::dictation {
namespace {

// Two captures that end together would otherwise interleave their clipboard
// steps, and the second would save the first transcript as the user's text and
// put it back in place of theirs.
std::mutex& paste_mutex() {
  static std::mutex mutex;
  return mutex;
}

} // namespace

std::expected<bool, std::string> paste_text(platform::DesktopServices& desktop, std::string_view text,
                                            bool preserve_clipboard) {
  if (core::is_blank(text)) {
    return false;
  }
  const std::lock_guard serialised(paste_mutex());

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
