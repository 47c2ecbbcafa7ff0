#pragma once

// The window of the benchmarks: the program's own assembly on this desktop,
// and the reference page that idle measurements are held against.

#include <expected>
#include <memory>
#include <string>

#include "platform/app_handle.hpp"
#include "platform/clipboard.hpp"
#include "platform/shell_context.hpp"
#include "platform/synthetic_keys.hpp"
#include "platform/tones.hpp"

namespace vantelo::bench {

// The desktop services the program runs with; needs a display.
class BenchDesktop {
public:
  [[nodiscard]] static std::expected<BenchDesktop, std::string> open();
  [[nodiscard]] platform::DesktopServices services() const;

private:
  std::unique_ptr<platform::Clipboard> m_clipboard;
  std::unique_ptr<platform::SyntheticKeys> m_keys;
  std::unique_ptr<platform::TonePlayer> m_tones;
};

// The command the reference page calls once it is shown.
inline constexpr const char* reference_ready_command = "reference_ready";

// A blank page holding only the status dot, with the dot's rules and keyframes
// taken unchanged from the page's own style sheet, so the two pulse alike.
[[nodiscard]] std::expected<std::unique_ptr<platform::AssetProvider>, std::string> make_reference_page(
    const platform::AssetProvider& page);

// The program's page with one script of the benchmark's own put first into
// its document's head, so it runs before the page's own scripts.
[[nodiscard]] std::unique_ptr<platform::AssetProvider> page_with_script(std::unique_ptr<platform::AssetProvider> page,
                                                                        std::string script);

// A first start that leaves the user's own state alone: XDG_DATA_HOME points
// at a fresh temporary folder, whose path is returned.
[[nodiscard]] std::expected<std::string, std::string> use_fresh_data_folder(const std::string& bench_name);

} // namespace vantelo::bench
