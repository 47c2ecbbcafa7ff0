// Tones through a sound server, as most Linux desktops play them: ALSA's
// "default" device through its pulse plugin to a private PulseAudio that this
// benchmark starts, whose output is a null sink as a desktop's output behaves
// (rewinds, up to two seconds of mixed samples held). Needs a display
// (DISPLAY) for its second part; scripts/bench gives it a private Xvfb.
//
// Figures:
//   tones                  each of 20 tones (the start and stop tones in turn):
//                          the time its play took to return, beside the
//                          tone's own length; and, for reference, a drain
//                          per tone (open, write, snd_pcm_drain, close)
//   press -> "recording"   through the real program with tones on (its
//                          window, hot keys, recorder daemon and the bench
//                          root's fixture worker): an XTest press of
//                          Ctrl+Alt+Backspace to the state file saved with
//                          status "recording", beside the floor of the same
//                          press: the press to the daemon reading the start
//                          request (its log's monotonic time)
//
//   tone_bench

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <alsa/asoundlib.h>
#include <nlohmann/json.hpp>

#include "../tests/support/private_pulse_audio.hpp"
#include "app/app_state.hpp"
#include "dictation/text_insertion.hpp"
#include "platform/clock.hpp"
#include "platform/linux/alsa_tones.hpp"
#include "platform/linux/x11_clipboard.hpp"
#include "platform/linux/xtest_keys.hpp"
#include "support/figures.hpp"
#include "support/hold_to_talk.hpp"
#include "support/process_stats.hpp"

namespace {

using vantelo::bench::fail;
using vantelo::bench::median;
using vantelo::bench::ms_between;
using vantelo::bench::seconds_of;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vantelo::bench::output_of;

constexpr int press_rounds = 9;

// The way tones were played before, for reference: a device opened per tone
// and drained to the end.
double drained_tone_ms(unsigned frequency_hz, std::chrono::milliseconds length) {
  const auto start = Clock::now();
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
    return -1;
  }
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 48000, 1, 100000) < 0) {
    snd_pcm_close(pcm);
    return -1;
  }
  std::vector<std::int16_t> samples(static_cast<std::size_t>(48 * length.count()));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(9830 * std::sin(2 * std::numbers::pi * frequency_hz * static_cast<double>(i) / 48000));
  }
  snd_pcm_writei(pcm, samples.data(), samples.size());
  snd_pcm_drain(pcm);
  snd_pcm_close(pcm);
  return ms_between(start, Clock::now());
}

// --- the real program ------------------------------------------------------

// Notes each time the state file is saved with status "recording": the save
// renames a finished temporary over it.
class RecordingSaves {
public:
  explicit RecordingSaves(fs::path state_file) : m_file(std::move(state_file)) {
    m_fd = inotify_init1(IN_CLOEXEC);
    if (m_fd < 0 || inotify_add_watch(m_fd, m_file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      fail(std::string("inotify: ") + std::strerror(errno));
    }
    std::thread([this] { watch(); }).detach();
  }

  std::optional<Clock::time_point> wait_for(std::size_t number, std::chrono::seconds bound) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, bound, [&] { return m_saves.size() >= number; })) {
      return std::nullopt;
    }
    return m_saves[number - 1];
  }

private:
  void watch() {
    alignas(inotify_event) char buffer[4096];
    std::string last_status;
    while (true) {
      const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
      const auto at = Clock::now();
      if (got <= 0) {
        return;
      }
      bool ours = false;
      for (ssize_t offset = 0; offset < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        if (event->len > 0 && m_file.filename() == event->name) {
          ours = true;
        }
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      if (!ours) {
        continue;
      }
      std::ifstream in(m_file);
      const auto state = nlohmann::json::parse(in, nullptr, false);
      const std::string status = state.is_discarded() ? "" : state.value("status", "");
      if (status == "recording" && last_status != "recording") {
        {
          const std::lock_guard lock(m_mutex);
          m_saves.push_back(at);
        }
        m_changed.notify_all();
      }
      last_status = status;
    }
  }

  fs::path m_file;
  int m_fd = -1;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Clock::time_point> m_saves;
};

void drive(const vantelo::platform::AppHandle& app, const fs::path& state_file, const fs::path& daemon_log) {
  const auto state = app.try_state<vantelo::app::AppState>();
  if (!state) {
    fail("the application state is not registered");
  }
  std::this_thread::sleep_for(1500ms);
  RecordingSaves saves(state_file);
  vantelo::bench::HoldToTalkKeys keys;
  for (int round = 1; round <= press_rounds; ++round) {
    Clock::time_point saved;
    const auto held = vantelo::bench::hold_to_talk_once(
        keys, *state, daemon_log, {.after_press = [&](Clock::time_point) {
          const auto at = saves.wait_for(static_cast<std::size_t>(round), 20s);
          if (!at) {
            fail("no \"recording\" saved within 20 s of the press");
          }
          saved = *at;
        }});
    std::printf("press %.2f %.2f\n", (held.start_read_at - seconds_of(held.pressed)) * 1000.0,
                ms_between(held.pressed, saved));
    std::fflush(stdout);
  }
  std::_Exit(0);
}

int run_program(const fs::path& scratch) {
  const fs::path data = scratch / "data";
  const fs::path state_file = data / "com.ornby.quillet" / "quillet" / "state.json";
  fs::create_directories(state_file.parent_path());
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  const fs::path daemon_log = scratch / "daemon.log";
  vantelo::bench::use_fixture_scenario(scratch / "scenario.json", daemon_log);

  auto clipboard = vantelo::platform::create_x11_clipboard();
  auto xtest = vantelo::platform::create_xtest_keys();
  if (!clipboard || !xtest) {
    fail("needs a display: " + (clipboard ? xtest.error() : clipboard.error()));
  }
  const auto tones = vantelo::platform::create_alsa_tone_player();
  fail(vantelo::bench::run_driven(
      vantelo::platform::DesktopServices{**clipboard, **xtest, *tones, vantelo::platform::system_clock()},
      [state_file, daemon_log](const vantelo::platform::AppHandle& app) { drive(app, state_file, daemon_log); }));
}


struct Tone {
  unsigned frequency_hz;
  std::chrono::milliseconds length;
};

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--program") {
    return run_program(argv[2]);
  }
  auto server = vantelo::testing::PrivatePulseAudio::start(vantelo::testing::PrivatePulseAudio::Speakers::like_a_desktop);
  if (!server) {
    fail(server.error());
  }
  // Before ALSA is first used: it settles once per process what "default" is.
  (*server)->use_in_this_process();

  const Tone start_tone{880, 45ms};
  const Tone stop_tone{620, 55ms};
  std::printf("tones through a private PulseAudio (ALSA \"default\", a null sink as output)\n");
  // Before the player: a fresh server, as the player's kept stream would change what a drain waits for.
  std::printf("reference, a drain per tone (open, write, snd_pcm_drain, close) of the %ld ms start tone:",
              static_cast<long>(start_tone.length.count()));
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(250ms);
    std::printf(" %.0f ms", drained_tone_ms(start_tone.frequency_hz, start_tone.length));
  }
  const auto made = Clock::now();
  const auto player = vantelo::platform::create_alsa_tone_player();
  std::printf("\nthe player opened the device when made, in %.1f ms\n", ms_between(made, Clock::now()));
  std::printf("%5s %9s %11s %13s\n", "tone", "length", "returned", "above length");
  std::vector<double> above;
  for (int i = 0; i < 20; ++i) {
    const Tone tone = i % 2 == 0 ? start_tone : stop_tone;
    std::this_thread::sleep_for(250ms);
    const auto start = Clock::now();
    const auto played = player->play(tone.frequency_hz, tone.length);
    const double took = ms_between(start, Clock::now());
    if (!played) {
      fail("tone " + std::to_string(i + 1) + ": " + played.error());
    }
    above.push_back(took - static_cast<double>(tone.length.count()));
    std::printf("%5d %6ld ms %8.1f ms %10.1f ms\n", i + 1, static_cast<long>(tone.length.count()), took, above.back());
  }
  std::printf("above length: median %.1f ms, most %.1f ms\n", median(above), *std::max_element(above.begin(), above.end()));
  std::printf("\n");
  std::fflush(stdout);

  char scratch_template[] = "/tmp/tone-bench-XXXXXX";
  if (mkdtemp(scratch_template) == nullptr) {
    fail(std::string("mkdtemp: ") + std::strerror(errno));
  }
  const fs::path scratch = scratch_template;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const auto out = output_of({self, "--program", scratch.string()});
  fs::remove_all(scratch);
  if (!out) {
    fail("the program's run failed (see its standard error)");
  }
  std::printf("press -> \"recording\" saved, the real program with tones on (start tone %ld ms)\n",
              static_cast<long>(start_tone.length.count()));
  std::printf("%6s %22s %24s %12s\n", "press", "press->start (floor)", "press->\"recording\" saved", "above floor");
  std::istringstream lines(*out);
  std::string word;
  double floor_ms = 0;
  double saved_ms = 0;
  std::vector<double> floors;
  std::vector<double> saves;
  while (lines >> word >> floor_ms >> saved_ms) {
    floors.push_back(floor_ms);
    saves.push_back(saved_ms);
    std::printf("%6zu %19.1f ms %21.1f ms %9.1f ms\n", saves.size(), floor_ms, saved_ms, saved_ms - floor_ms);
  }
  std::vector<double> gaps;
  for (std::size_t i = 0; i < saves.size(); ++i) {
    gaps.push_back(saves[i] - floors[i]);
  }
  std::printf("medians: floor %.1f ms, \"recording\" saved %.1f ms, above floor %.1f ms (the daemon's reply, the start tone, the save)\n",
              median(floors), median(saves), median(gaps));
  return 0;
}
