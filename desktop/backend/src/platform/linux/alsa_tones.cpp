#include "platform/linux/alsa_tones.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include <alsa/asoundlib.h>

#include "platform/result.hpp"

namespace vantelo::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned sample_rate = 48000;
constexpr unsigned latency_us = 100000;
constexpr double amplitude = 0.3 * 32767.0;
// Ramps at both ends keep the tone from clicking.
constexpr unsigned ramp_samples = sample_rate / 200;
// Silence after the tone. The device is stopped once only this is left to
// play, so stopping it never cuts the tone, even where the device's account of
// what is left is a little early.
constexpr unsigned tail_samples = sample_rate * 40 / 1000;
// The longest single wait between two looks at what is left to play.
constexpr auto poll_bound = std::chrono::milliseconds(10);
// A device whose account of what is left never falls is waited for this much
// longer than the samples last.
constexpr auto stall_bound = std::chrono::seconds(1);

// ALSA writes its own diagnostics to standard error (for example a missing card
// on every open); the error codes returned to us say the same.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

Clock::duration frames_to_time(snd_pcm_sframes_t frames) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(frames * 1000000 / sample_rate));
}

// The tone, then its silent tail.
std::vector<std::int16_t> tone_samples(unsigned frequency_hz, std::chrono::milliseconds duration) {
  const auto count = static_cast<std::size_t>(static_cast<std::uint64_t>(duration.count()) * sample_rate / 1000);
  std::vector<std::int16_t> samples(count + tail_samples);
  const double step = 2.0 * std::numbers::pi * frequency_hz / sample_rate;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t edge = std::min(i, count - 1 - i);
    const double envelope = edge < ramp_samples ? static_cast<double>(edge) / ramp_samples : 1.0;
    samples[i] = static_cast<std::int16_t>(std::lround(amplitude * envelope * std::sin(step * static_cast<double>(i))));
  }
  return samples;
}

class AlsaTonePlayer final : public TonePlayer {
public:
  explicit AlsaTonePlayer(std::string device) : m_device(std::move(device)) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(quiet_alsa_errors); });
    // Opened now, so that the first tone costs no more than the next: the
    // first open in a process also reads ALSA's configuration, and through a
    // sound server it connects to it. A device that is not there is tried
    // again at each tone.
    static_cast<void>(open());
  }

  Result<void> play(unsigned frequency_hz, std::chrono::milliseconds duration) override {
    const auto samples = tone_samples(frequency_hz, duration);
    // One device, one tone at a time: a tone asked for while another sounds follows it.
    const std::lock_guard lock(m_mutex);
    const bool was_open = m_pcm != nullptr;
    auto played = play_on_device(samples);
    if (!played && was_open) {
      // The kept device may have gone since the last tone (a sound server
      // restarted, a card unplugged): open it once more.
      m_pcm.reset();
      played = play_on_device(samples);
    }
    if (!played) {
      m_pcm.reset();
    }
    return played;
  }

private:
  [[nodiscard]] Result<void> open() {
    snd_pcm_t* raw = nullptr;
    if (const int err = snd_pcm_open(&raw, m_device.c_str(), SND_PCM_STREAM_PLAYBACK, 0); err < 0) {
      return failure("cannot open sound output", err);
    }
    PcmHandle pcm(raw);
    if (const int err = snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                           sample_rate, 1, latency_us);
        err < 0) {
      return failure("cannot configure sound output", err);
    }
    // Kept stopped between tones: a stopped stream lets a sound server
    // suspend its output while no tone sounds.
    snd_pcm_drop(pcm.get());
    m_pcm = std::move(pcm);
    return {};
  }

  // Plays the samples on the kept device (opening it if needed) and returns
  // once all but the silent tail have been played. No drain: through a sound
  // server, a drain waits for the server's whole buffer (two seconds on some
  // outputs), long after the tone has ended.
  [[nodiscard]] Result<void> play_on_device(const std::vector<std::int16_t>& samples) {
    if (!m_pcm) {
      if (auto opened = open(); !opened) {
        return opened;
      }
    }
    snd_pcm_t* pcm = m_pcm.get();
    if (const int err = snd_pcm_prepare(pcm); err < 0) {
      return failure("cannot play tone", err);
    }
    std::size_t written = 0;
    while (written < samples.size()) {
      const snd_pcm_sframes_t frames = snd_pcm_writei(pcm, samples.data() + written, samples.size() - written);
      if (frames < 0) {
        if (const int err = snd_pcm_recover(pcm, static_cast<int>(frames), 1); err < 0) {
          return failure("cannot play tone", err);
        }
        continue;
      }
      written += static_cast<std::size_t>(frames);
    }
    // A tone shorter than the start threshold has not started by itself.
    if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) {
      if (const int err = snd_pcm_start(pcm); err < 0) {
        return failure("cannot play tone", err);
      }
    }
    auto waited = wait_until_tail(pcm, static_cast<snd_pcm_sframes_t>(samples.size()));
    snd_pcm_drop(pcm);
    return waited;
  }

  // Waits until the device has played everything but the silent tail, by its
  // own account of the frames it has still to play.
  [[nodiscard]] Result<void> wait_until_tail(snd_pcm_t* pcm, snd_pcm_sframes_t frames) const {
    const auto give_up = Clock::now() + frames_to_time(frames) + stall_bound;
    auto last_at = Clock::now();
    snd_pcm_sframes_t last_left = frames;
    while (true) {
      snd_pcm_sframes_t left = 0;
      const int err = snd_pcm_delay(pcm, &left);
      const auto now = Clock::now();
      if (err == -EPIPE) {
        // Ran dry: the device holds nothing more, and what it last had to
        // play ends at the time it said.
        std::this_thread::sleep_until(last_at + frames_to_time(last_left - static_cast<snd_pcm_sframes_t>(tail_samples)));
        return {};
      }
      if (err < 0) {
        return failure("cannot play tone", err);
      }
      if (left <= static_cast<snd_pcm_sframes_t>(tail_samples) || now >= give_up) {
        return {};
      }
      last_at = now;
      last_left = left;
      std::this_thread::sleep_for(
          std::min<Clock::duration>(frames_to_time(left - static_cast<snd_pcm_sframes_t>(tail_samples)), poll_bound));
    }
  }

  [[nodiscard]] std::unexpected<std::string> failure(const char* what, int err) const {
    return std::unexpected(std::string(what) + " " + m_device + ": " + snd_strerror(err));
  }

  std::string m_device;
  std::mutex m_mutex;
  PcmHandle m_pcm;
};

} // namespace

std::unique_ptr<TonePlayer> create_alsa_tone_player(std::string device) {
  return std::make_unique<AlsaTonePlayer>(std::move(device));
}

} // namespace vantelo::platform
