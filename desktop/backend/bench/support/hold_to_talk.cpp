/*
 * Makes dictations for benchmarks as a user does. The hold-to-talk chord is pressed and released
 * with XTest, a fixture scenario points the worker at a canned transcription and a recorder daemon
 * that logs its requests, and both the daemon's log and the application state are polled to time
 * each capture. hold_to_talk_once ties these together in order: press, wait for a new start
 * request in the log, hold, release, then wait until the state is idle with one more history
 * entry. run_driven starts the real program and starts the driver once the page first asks for its
 * snapshot. Failures end the process with _Exit.
 */
#include "support/hold_to_talk.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "app/run.hpp"
#include "dictation/text_insertion.hpp"
#include "shell/app_context.hpp"
#include "shell/embedded_assets.hpp"

// Last: Xlib's macros (Status, None, ...) would clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vantelo::bench {
namespace {

// _Exit skips static destructors and atexit handlers, so the threads still running are not torn
// down under themselves.
[[noreturn]] void stop(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

} // namespace

HoldToTalkKeys::HoldToTalkKeys() : m_display(XOpenDisplay(nullptr)) {
  if (m_display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  m_control = XKeysymToKeycode(m_display, XK_Control_L);
  m_alt = XKeysymToKeycode(m_display, XK_Alt_L);
  m_backspace = XKeysymToKeycode(m_display, XK_BackSpace);
}

HoldToTalkKeys::~HoldToTalkKeys() { XCloseDisplay(m_display); }

// The modifiers are sent and synced first, so they are down before the main key. The instant is
// read after that sync and before Backspace is sent.
HoldToTalkKeys::Clock::time_point HoldToTalkKeys::press() {
  XTestFakeKeyEvent(m_display, m_control, True, CurrentTime);
  XTestFakeKeyEvent(m_display, m_alt, True, CurrentTime);
  XSync(m_display, False);
  const auto at = Clock::now();
  XTestFakeKeyEvent(m_display, m_backspace, True, CurrentTime);
  XSync(m_display, False);
  return at;
}

// The instant is read before anything is sent. Backspace is synced on its own, so it goes up while
// both modifiers are still held.
HoldToTalkKeys::Clock::time_point HoldToTalkKeys::release() {
  const auto at = Clock::now();
  XTestFakeKeyEvent(m_display, m_backspace, False, CurrentTime);
  XSync(m_display, False);
  XTestFakeKeyEvent(m_display, m_alt, False, CurrentTime);
  XTestFakeKeyEvent(m_display, m_control, False, CurrentTime);
  XSync(m_display, False);
  return at;
}

Progress progress_of(core::SnapshotStore& state) {
  auto guard = state.snapshot.lock();
  if (!guard) {
    std::fprintf(stderr, "%s\n", guard.error().c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  // Only the status and the history's size are read, so nothing large is copied under the lock.
  return Progress{(*guard)->status, (*guard)->transcript_history.size()};
}

void use_fixture_scenario(const std::filesystem::path& scenario, const std::filesystem::path& daemon_log) {
  const nlohmann::json transcription = {{"status", "ok"}, {"backend", "fixture"}, {"model", "small.en"},
                                        {"language", "en"}, {"language_probability", 0.99}, {"duration", 1.2},
                                        {"text", "send the build status update"}};
  // The temporary stream writes and closes at the end of this statement, before the variable is
  // set.
  std::ofstream(scenario) << nlohmann::json{
      {"transcribe", {{"stdout", transcription.dump()}}},
      {"recorder_daemon", {{"log", daemon_log.string()}, {"starts", {{{"mode", "realistic"}}}}}}}.dump();
  setenv("VANTELO_FIXTURE_SCENARIO", scenario.c_str(), 1);
}

// Each log line is a JSON object with "at" and "line", where "line" is the raw request, itself
// JSON. Lines that do not parse or lack "at" are skipped, and a missing log gives an empty list.
// Times keep the log's order.
std::vector<double> daemon_request_times(const std::filesystem::path& log, std::string_view command) {
  std::vector<double> times;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const auto entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded() || !entry.contains("at")) {
      continue;
    }
    const auto request = nlohmann::json::parse(entry["line"].get<std::string>(), nullptr, false);
    if (!request.is_discarded() && request.value("command", "") == command) {
      times.push_back(entry["at"].get<double>());
    }
  }
  return times;
}

HeldDictation hold_to_talk_once(HoldToTalkKeys& keys, app::AppState& state, const std::filesystem::path& daemon_log,
                                const HoldSteps& steps) {
  using namespace std::chrono_literals;
  // Counted before the press, so only a new history entry and a new start request count for this
  // dictation.
  const std::size_t entries = progress_of(state).entries;
  const std::size_t starts_before = daemon_request_times(daemon_log, "start").size();
  HeldDictation held{};
  held.pressed = keys.press();
  if (steps.after_press) {
    steps.after_press(held.pressed);
  }
  std::vector<double> starts;
  // The whole log is reread about every millisecond; after about 20000 tries, which is 20 s plus
  // the reading time, the process ends.
  for (int waited = 0; (starts = daemon_request_times(daemon_log, "start")).size() <= starts_before; ++waited) {
    if (waited > 20000) {
      stop("the daemon never read a start request");
    }
    std::this_thread::sleep_for(1ms);
  }
  // The newest start request is the one this press caused.
  held.start_read_at = starts.back();
  // The hold is timed from seeing the daemon's start request, not from the press.
  std::this_thread::sleep_for(1200ms);
  held.released = keys.release();
  if (steps.after_release) {
    steps.after_release(held.released);
  }
  // Polls every 100 ms. After about 600 polls, which is roughly 60 s, the process ends. The
  // capture is over only when the status is neither recording nor transcribing and the history has
  // grown.
  for (int waited = 0;; ++waited) {
    const auto now = progress_of(state);
    if (now.status != core::RecordingState::recording && now.status != core::RecordingState::transcribing &&
        now.entries > entries) {
      break;
    }
    if (waited > 600) {
      stop("the capture did not end");
    }
    std::this_thread::sleep_for(100ms);
  }
  // The clipboard's restore waits for the paste to be fetched (no one fetches it here).
  std::this_thread::sleep_for(dictation::paste_fetch_bound + 200ms);
  return held;
}

std::string run_driven(platform::DesktopServices services, std::function<void(const platform::AppHandle&)> drive,
                       DrivenRunExtras extras) {
  auto builder = vantelo::app::make_app_builder(services);
  std::atomic<bool> driving{false};
  // The benchmark's commands are offered first, so they take precedence over the program's. The
  // exchange starts the driver only for the first get_app_snapshot, after that request is
  // dispatched.
  builder.set_command_handler([&](const platform::AppHandle& app, platform::CommandRequest& request) {
    if (extras.commands && extras.commands(request)) {
      return true;
    }
    const bool handled = vantelo::app::dispatch_command(app, request);
    if (request.name() == "get_app_snapshot" && !driving.exchange(true)) {
      // The thread copies app and drive, while the handler refers to driving and extras, which
      // live as long as run blocks.
      std::thread([app, drive] { drive(app); }).detach();
    }
    return handled;
  });
  auto context = shell::create_app_context(shell::EmbeddedAssetTable(shell::compiled_front_end()));
  if (extras.wrap_page) {
    // The page's files are wrapped before run, so the injected script is served from the first
    // load.
    context.assets = extras.wrap_page(std::move(context.assets));
  }
  if (auto ran = std::move(builder).run(std::move(context)); !ran) {
    return "the program did not run: " + ran.error();
  }
  return "the window closed before the page asked for its snapshot";
}

} // namespace vantelo::bench
