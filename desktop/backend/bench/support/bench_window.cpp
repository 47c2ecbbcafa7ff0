/*
 * Builds what a benchmark window runs with: desktop services opened on the X display, a reference
 * page cut down to the status dot, a wrapper that puts a script into the page's head, a waiter for
 * the page's commands, and a private data folder. make_reference_page reads the first style sheet
 * the provider lists, lifts the .status-dot rule and the pulse keyframes out with css_block, and
 * serves them in a bare document that calls reference_ready_command once loaded. PageCalls is
 * shared between the thread that calls handle and a benchmark thread blocked in wait_for. Its
 * mutex guards m_calls, and its condition variable announces each new call.
 */
#include "support/bench_window.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "platform/linux/alsa_tones.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/xtest_keys.hpp"

namespace vantelo::bench {
namespace {

// The text of the first rule or at-rule whose prelude is `selector`, up to its
// matching closing brace.
std::optional<std::string> css_block(std::string_view sheet, std::string_view selector) {
  // Searching again from at + 1 tries every occurrence in turn, so a selector that only prefixes a
  // longer one does not stop the search.
  for (std::size_t at = sheet.find(selector); at != std::string_view::npos; at = sheet.find(selector, at + 1)) {
    // Only a whole prelude: what precedes is a rule boundary, what follows opens the block.
    const bool starts_rule = at == 0 || std::string_view("}\n\r\t ;").find(sheet[at - 1]) != std::string_view::npos;
    std::size_t open = at + selector.size();
    // Only spaces and newlines may sit between the prelude and its brace.
    while (open < sheet.size() && (sheet[open] == ' ' || sheet[open] == '\n')) {
      ++open;
    }
    // For example, in ".status-dot-ring {" the match for ".status-dot" is followed by '-', not
    // '{', so that occurrence is passed over.
    if (!starts_rule || open >= sheet.size() || sheet[open] != '{') {
      continue;
    }
    // Nested braces are counted, so "@keyframes pulse { 0% { a } }" goes to depths 1, 2, 1 and
    // then 0 at its last brace, and the whole block is returned.
    int depth = 0;
    for (std::size_t i = open; i < sheet.size(); ++i) {
      if (sheet[i] == '{') {
        ++depth;
      } else if (sheet[i] == '}' && --depth == 0) {
        return std::string(sheet.substr(at, i + 1 - at));
      }
    }
  }
  // Reached when no occurrence opens a block, or when no opened block ever returns to depth 0.
  return std::nullopt;
}

// Serves its fixed HTML under "/index.html" alone; it lists no assets and gives no CSP hashes.
class ReferencePage final : public platform::AssetProvider {
public:
  explicit ReferencePage(std::string html) : m_html(std::move(html)) {}

  [[nodiscard]] std::optional<std::vector<std::uint8_t>> read_asset(std::string_view key) const override {
    if (key != "/index.html") {
      return std::nullopt;
    }
    return std::vector<std::uint8_t>(m_html.begin(), m_html.end());
  }
  void each_asset(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
  [[nodiscard]] std::vector<platform::CspHash> asset_hashes_for(std::string_view) const override { return {}; }

private:
  std::string m_html;
};

// Passes every request through to the wrapped provider, except that the served "/index.html" gets
// the script.
class PageWithScript final : public platform::AssetProvider {
public:
  PageWithScript(std::unique_ptr<platform::AssetProvider> page, std::string script)
      : m_page(std::move(page)), m_script(std::move(script)) {}
  void set_up() override { m_page->set_up(); }
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> read_asset(std::string_view key) const override {
    auto bytes = m_page->read_asset(key);
    if (key != "/index.html" || !bytes) {
      return bytes;
    }
    std::string html(bytes->begin(), bytes->end());
    // Only the literal "<head>" is found, so a head tag that carries attributes or is written in
    // other case ends the process.
    const auto head = html.find("<head>");
    if (head == std::string::npos) {
      std::fprintf(stderr, "the page's document has no head\n");
      // read_asset has no error result, and returning nothing would read as a missing page.
      std::exit(1);
    }
    // 6 is the length of "<head>", so the script becomes the head's first child.
    html.insert(head + 6, m_script);
    return std::vector<std::uint8_t>(html.begin(), html.end());
  }
  void each_asset(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const override {
    m_page->each_asset(visit);
  }
  [[nodiscard]] std::vector<platform::CspHash> asset_hashes_for(std::string_view html_path) const override {
    return m_page->asset_hashes_for(html_path);
  }

private:
  std::unique_ptr<platform::AssetProvider> m_page;
  std::string m_script;
};

} // namespace

std::unique_ptr<platform::AssetProvider> page_with_script(std::unique_ptr<platform::AssetProvider> page,
                                                          std::string script) {
  return std::make_unique<PageWithScript>(std::move(page), std::move(script));
}

// Both the clipboard and the synthetic keys need the X display; the first one that fails gives the
// error.
vantelo::Result<BenchDesktop> BenchDesktop::open() {
  auto clipboard = platform::create_x11_clipboard();
  if (!clipboard) {
    return std::unexpected("needs a display: " + clipboard.error());
  }
  auto keys = platform::create_xtest_keys();
  if (!keys) {
    return std::unexpected("needs a display: " + keys.error());
  }
  BenchDesktop desktop;
  desktop.m_clipboard = std::move(*clipboard);
  desktop.m_keys = std::move(*keys);
  desktop.m_tones = platform::create_alsa_tone_player();
  return desktop;
}

platform::DesktopServices BenchDesktop::services() const {
  return platform::DesktopServices{*m_clipboard, *m_keys, *m_tones, platform::system_clock()};
}

// Only the first .css asset, in each_asset's order, is read; later sheets are not searched even
// when the first one lacks the rules.
vantelo::Result<std::unique_ptr<platform::AssetProvider>> make_reference_page(
    const platform::AssetProvider& page) {
  std::optional<std::string> sheet;
  page.each_asset([&](std::string_view key, std::span<const std::uint8_t>) {
    if (!sheet && key.ends_with(".css")) {
      if (auto bytes = page.read_asset(key)) {
        sheet.emplace(bytes->begin(), bytes->end());
      }
    }
  });
  if (!sheet) {
    return std::unexpected(std::string("the page has no style sheet"));
  }
  const auto dot = css_block(*sheet, ".status-dot");
  const auto pulse = css_block(*sheet, "@keyframes pulse");
  if (!dot || !pulse) {
    return std::unexpected(std::string("the style sheet has no .status-dot rule or pulse keyframes"));
  }
  std::string html = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\" />\n<style>\n";
  html += "body { margin: 0; }\n.frame { padding: 2rem; }\n" + *dot + "\n" + *pulse + "\n";
  html += "</style>\n</head>\n<body>\n<div class=\"frame\"><div class=\"status-dot\"></div></div>\n";
  // The call sits after the dot in the body, so it runs once the dot has been parsed.
  html += "<script>window.__shell_internals__.invoke('" + std::string(reference_ready_command) + "', {});</script>\n";
  html += "</body>\n</html>\n";
  return std::make_unique<ReferencePage>(std::move(html));
}

bool PageCalls::handle(platform::CommandRequest& request) {
  if (request.name() != m_command) {
    return false;
  }
  // Milliseconds since the Unix epoch on the system clock, read as the call arrives.
  const double at =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  {
    const std::lock_guard lock(m_mutex);
    m_calls.push_back(Call{request.arguments(), at});
  }
  m_changed.notify_all();
  request.resolve("null");
  return true;
}

// The predicate scans every kept call, oldest first, including calls that came before this wait
// began. Calls are never removed, so the same predicate finds the same call again.
std::optional<PageCalls::Call> PageCalls::wait_for(const std::function<bool(const Call&)>& matches,
                                                   std::chrono::seconds limit) {
  std::unique_lock lock(m_mutex);
  std::optional<Call> found;
  // Nothing is returned when no call matches before the limit runs out.
  m_changed.wait_for(lock, limit, [&] {
    for (const Call& call : m_calls) {
      if (matches(call)) {
        found = call;
        return true;
      }
    }
    return false;
  });
  return found;
}

vantelo::Result<std::string> use_fresh_data_folder(const std::string& bench_name) {
  std::string folder = "/tmp/vantelo-" + bench_name + "-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is passed.
  if (mkdtemp(folder.data()) == nullptr) {
    return std::unexpected(std::string("cannot make a temporary data folder"));
  }
  // Overwrites the variable for this process and for every child it starts afterwards; the folder
  // is left in place.
  setenv("XDG_DATA_HOME", folder.c_str(), 1);
  return folder;
}

} // namespace vantelo::bench
