#pragma once

// The window of the benchmarks: the program's own assembly on this desktop,
// and the reference page that idle measurements are held against.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"
#include "platform/clipboard.hpp"
#include "platform/command_request.hpp"
#include "platform/result.hpp"
#include "platform/shell_context.hpp"
#include "platform/synthetic_keys.hpp"
#include "platform/tones.hpp"

namespace vantelo::bench {

// The desktop services the program runs with; needs a display.
class BenchDesktop {
public:
  [[nodiscard]] static vantelo::Result<BenchDesktop> open();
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
[[nodiscard]] vantelo::Result<std::unique_ptr<platform::AssetProvider>> make_reference_page(
    const platform::AssetProvider& page);

// The program's page with one script of the benchmark's own put first into
// its document's head, so it runs before the page's own scripts.
[[nodiscard]] std::unique_ptr<platform::AssetProvider> page_with_script(std::unique_ptr<platform::AssetProvider> page,
                                                                        std::string script);

// For page_with_script: once the main screen's status card has been painted
// for the first time, the page calls this command, so a benchmark measures
// after the first load, however long it takes, and not during it.
inline constexpr const char* page_shown_command = "bench_page_shown";
inline constexpr std::string_view page_shown_script = R"js(<script>
(() => {
  const observer = new MutationObserver(() => {
    if (!document.querySelector('.status-card')) return;
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => window.__shell_internals__.invoke('bench_page_shown', {}), 0));
  });
  observer.observe(document, { childList: true, subtree: true });
})();
</script>
)js";

// Waits for the page's calls of one command of the benchmark's own.
class PageCalls {
public:
  struct Call {
    nlohmann::json arguments;
    double wall_ms;  // when it came, on the clock performance.timeOrigin counts from
  };

  explicit PageCalls(std::string command) : m_command(std::move(command)) {}
  // Answers the call with null, keeps it and returns true when it is this command.
  bool handle(platform::CommandRequest& request);
  // The first call that `matches`, or nothing when none came within the time.
  std::optional<Call> wait_for(const std::function<bool(const Call&)>& matches, std::chrono::seconds limit);

private:
  std::string m_command;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Call> m_calls;
};

// Waits for the page's page_shown_command.
class PageShown {
public:
  // Answers the command and returns true when it is the page's.
  bool handle(platform::CommandRequest& request) { return m_calls.handle(request); }
  // False when the page was not shown within the time.
  bool wait(std::chrono::seconds limit) {
    return m_calls.wait_for([](const PageCalls::Call&) { return true; }, limit).has_value();
  }

private:
  PageCalls m_calls{page_shown_command};
};

// A first start that leaves the user's own state alone: XDG_DATA_HOME points
// at a fresh temporary folder, whose path is returned.
[[nodiscard]] vantelo::Result<std::string> use_fresh_data_folder(const std::string& bench_name);

} // namespace vantelo::bench
