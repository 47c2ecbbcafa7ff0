// The page's cost per event in the real engine: the program (Release) with its
// window, page and WebKitGTK web process, a history of N entries, and capture
// steps that each add one entry and send the page the whole snapshot, as a
// finished dictation does. The page's files are served with one extra script
// that watches the history's first row and tells the benchmark once the new
// entry is in the DOM and laid out, with the times of the steps on its way.
// Needs a display
// (DISPLAY); scripts/bench gives it a private Xvfb.
//
//   page_event_bench [entries...]   (default: 0 10000 100000)
//
// Figures, medians over the rounds:
//   event -> page    the event's sending to the page laid out with the new
//                    entry, made of:
//   delivery         sending (compact JSON of the snapshot, hand-off to the
//                    window thread, the payload's way into the web process and
//                    its reading into a page string) to the page's JSON.parse
//   JSON.parse       of that payload: the floor, the page's share starts after it
//   React + DOM      parse end to the new row in the DOM
//   layout           the forced layout after it
//   report           the page's report of it on its way back to the program
//                    (the measurement's own cost, not part of the above)
// and the delivery broken down:
//   JSON write       the backend's compact JSON of that snapshot, timed apart
//   to web process   sending to the bridge's decoding of the payload's bytes
//   decode           those bytes into the page's string

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "core/snapshot_event.hpp"
#include "core/snapshot_json.hpp"
#include "core/state_file.hpp"
#include "core/transcript_history.hpp"
#include "platform/clock.hpp"
#include "support/bench_window.hpp"
#include "support/figures.hpp"
#include "support/hold_to_talk.hpp"
#include "support/large_state.hpp"

extern char** environ;

namespace {

using vantelo::bench::fail;
using vantelo::bench::median;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs in the page before its own script. The bridge reads every event's
// payload with JSON.parse, so a parse of a snapshot's text marks the payload's
// arrival and its reading (no command replies come in while it runs); a MutationObserver's callback runs right after the
// DOM change that React commits, and the layout is forced there. Times are the
// wall clock's, which the program reads too.
constexpr std::string_view watcher = R"js(<script>
(() => {
  const now = () => performance.timeOrigin + performance.now();
  const parse = JSON.parse;
  let parseStart = 0;
  let parseEnd = 0;
  let decodeStart = 0;
  let decodeEnd = 0;
  const decode = TextDecoder.prototype.decode;
  TextDecoder.prototype.decode = function (input, options) {
    const large = input && input.byteLength > 100000;
    if (large) decodeStart = now();
    const text = decode.call(this, input, options);
    if (large) decodeEnd = now();
    return text;
  };
  JSON.parse = function (text, reviver) {
    if (typeof text !== 'string' || !text.startsWith('{"product_name"')) return parse.call(JSON, text, reviver);
    parseStart = now();
    const value = parse.call(JSON, text, reviver);
    parseEnd = now();
    return value;
  };
  let last = null;
  new MutationObserver(() => {
    const first = document.querySelector('.history-panel .history-entry p');
    const text = first ? first.textContent : null;
    if (text === last || text === null || !text.startsWith('Bench entry')) return;
    last = text;
    const dom = now();
    document.body.getBoundingClientRect();
    const marks = { decodeStart, decodeEnd, parseStart, parseEnd, dom, layout: now() };
    window.__shell_internals__.invoke('bench_rendered', { text, marks: JSON.stringify(marks) });
  }).observe(document, { childList: true, subtree: true, characterData: true });
})();
</script>
)js";

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The page's marks for one event, in wall-clock milliseconds.
struct Shown {
  double decode_start = 0;
  double decode_end = 0;
  double parse_start = 0;
  double parse_end = 0;
  double dom = 0;
  double layout = 0;
  double reported = 0;
};

// The page's report of each entry it has shown.
vantelo::bench::PageCalls rendered("bench_rendered");

Shown wait_for_shown(const std::string& text) {
  const auto call = rendered.wait_for(
      [&text](const vantelo::bench::PageCalls::Call& c) { return c.arguments.value("text", "") == text; }, 120s);
  if (!call) {
    fail("the page never showed \"" + text + "\"");
  }
  const auto marks = nlohmann::json::parse(call->arguments.value("marks", "{}"), nullptr, false);
  if (marks.is_discarded()) {
    fail("the page's marks are not JSON");
  }
  return Shown{marks.value("decodeStart", 0.0), marks.value("decodeEnd", 0.0), marks.value("parseStart", 0.0),
               marks.value("parseEnd", 0.0),   marks.value("dom", 0.0),       marks.value("layout", 0.0),
               call->wall_ms};
}

vantelo::bench::PageShown page_shown;

void drive(const vantelo::platform::AppHandle& app, int entries, int rounds) {
  const auto state = app.try_state<vantelo::app::AppState>();
  if (!state) {
    fail("the application state is not registered");
  }
  // The page renders its first snapshot; a large history takes a while.
  if (!page_shown.wait(900s)) {
    fail("the page never showed its first snapshot");
  }
  std::this_thread::sleep_for(1000ms);
  std::vector<double> total, delivery, parse, render, layout, report, json_write, to_web_process, decode;
  double payload_mb = 0;
  for (int round = 1; round <= rounds; ++round) {
    const std::string text = "Bench entry " + std::to_string(round) + ".";
    auto snapshot = vantelo::core::update_snapshot(*state, [&](vantelo::core::AppSnapshot& s) {
      vantelo::core::add_transcript_entry(s, vantelo::platform::system_clock(), vantelo::core::CaptureMode::toggle,
                                          text, true, 2100);
    });
    if (!snapshot) {
      fail("capture step: " + snapshot.error());
    }
    const double writing = wall_ms();
    payload_mb = static_cast<double>(vantelo::core::write_app_snapshot_json(*snapshot).size()) / 1e6;
    json_write.push_back(wall_ms() - writing);
    const double sent = wall_ms();
    vantelo::core::emit_snapshot(app, *snapshot);
    const Shown shown = wait_for_shown(text);
    total.push_back(shown.layout - sent);
    delivery.push_back(shown.parse_start - sent);
    parse.push_back(shown.parse_end - shown.parse_start);
    render.push_back(shown.dom - shown.parse_end);
    layout.push_back(shown.layout - shown.dom);
    report.push_back(shown.reported - shown.layout);
    // An empty payload is not decoded in the page's one large read.
    to_web_process.push_back(shown.decode_start > 0 ? shown.decode_start - sent : 0);
    decode.push_back(shown.decode_start > 0 ? shown.decode_end - shown.decode_start : 0);
    std::this_thread::sleep_for(300ms + std::chrono::milliseconds(entries / 200));
  }
  std::printf("%9d %9.2f | %10.1f ms | %10.1f ms %10.1f ms %10.1f ms %10.1f ms | %10.1f ms | %10.1f ms %11.1f ms %10.1f ms\n",
              entries, payload_mb, median(total), median(delivery), median(parse), median(render), median(layout),
              median(report), median(json_write), median(to_web_process), median(decode));
  std::fflush(stdout);
  std::_Exit(0);
}

// One history size, in a process of its own: the shell runs once per process.
int run_one(int entries, int rounds) {
  auto data = vantelo::bench::use_fresh_data_folder("page-event-bench");
  if (!data) {
    fail(data.error());
  }
  const fs::path state_file = fs::path(*data) / "com.ornby.quillet" / "quillet" / "state.json";
  fs::create_directories(state_file.parent_path());
  std::ofstream(state_file, std::ios::binary)
      << vantelo::core::write_app_snapshot_json_pretty(vantelo::bench::make_large_snapshot(entries));

  auto desktop = vantelo::bench::BenchDesktop::open();
  if (!desktop) {
    fail(desktop.error());
  }
  fail(vantelo::bench::run_driven(
      desktop->services(), [entries, rounds](const vantelo::platform::AppHandle& app) { drive(app, entries, rounds); },
      {.commands = [](vantelo::platform::CommandRequest& request) {
         return page_shown.handle(request) || rendered.handle(request);
       },
       .wrap_page = [](std::unique_ptr<vantelo::platform::AssetProvider> page) {
         return vantelo::bench::page_with_script(std::move(page),
                                                 std::string(watcher) + std::string(vantelo::bench::page_shown_script));
       }}));
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--one") {
    return run_one(std::atoi(argv[2]), std::atoi(argv[3]));
  }
  std::vector<std::string> sizes;
  for (int i = 1; i < argc; ++i) {
    sizes.emplace_back(argv[i]);
  }
  if (sizes.empty()) {
    sizes = {"0", "10000", "100000"};
  }
  const std::string rounds = "15";
  std::printf("page in WebKitGTK: a capture step's event adding one entry, medians of %s (ms)\n", rounds.c_str());
  std::printf("%9s %9s | %13s | %13s %13s %13s %13s | %13s | %13s %14s %13s\n", "entries", "event MB", "event -> page",
              "delivery", "JSON.parse", "React + DOM", "layout", "report", "JSON write", "to web process", "decode");
  std::fflush(stdout);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  for (const std::string& size : sizes) {
    std::string one = "--one";
    std::vector<char*> args{const_cast<char*>(self.c_str()), one.data(),
                            const_cast<char*>(size.c_str()), const_cast<char*>(rounds.c_str()), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, args.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("%9s  the run failed (see its standard error)\n", size.c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
