#include "platform/linux/alsa_tones.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <vector>

#include <alsa/asoundlib.h>

namespace vantelo::platform {
namespace {

constexpr unsigned sample_rate = 48000;
constexpr unsigned latency_us = 100000;
constexpr double amplitude = 0.3 * 32767.0;
// Ramps at both ends keep the tone from clicking.
constexpr unsigned ramp_samples = sample_rate / 200;

// ALSA writes its own diagnostics to standard error (for example a missing card
// on every open); the error codes returned to us say the same.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

std::vector<std::int16_t> sine_samples(unsigned frequency_hz, std::chrono::milliseconds duration) {
  const auto count = static_cast<std::size_t>(static_cast<std::uint64_t>(duration.count()) * sample_rate / 1000);
  std::vector<std::int16_t> samples(count);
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
  }

  std::expected<void, std::string> play(unsigned frequency_hz, std::chrono::milliseconds duration) override {
    snd_pcm_t* raw = nullptr;
    if (const int err = snd_pcm_open(&raw, m_device.c_str(), SND_PCM_STREAM_PLAYBACK, 0); err < 0) {
      return failure("cannot open sound output", err);
    }
    const PcmHandle pcm(raw);
    if (const int err = snd_pcm_set_params(pcm.get(), SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                           sample_rate, 1, latency_us);
        err < 0) {
      return failure("cannot configure sound output", err);
    }
    const auto samples = sine_samples(frequency_hz, duration);
    std::size_t written = 0;
    while (written < samples.size()) {
      const snd_pcm_sframes_t frames =
          snd_pcm_writei(pcm.get(), samples.data() + written, samples.size() - written);
      if (frames < 0) {
        if (const int err = snd_pcm_recover(pcm.get(), static_cast<int>(frames), 1); err < 0) {
          return failure("cannot play tone", err);
        }
        continue;
      }
      written += static_cast<std::size_t>(frames);
    }
    // The tone has ended only once the device has played what it holds.
    if (const int err = snd_pcm_drain(pcm.get()); err < 0) {
      return failure("cannot play tone", err);
    }
    return {};
  }

private:
  [[nodiscard]] std::unexpected<std::string> failure(const char* what, int err) const {
    return std::unexpected(std::string(what) + " " + m_device + ": " + snd_strerror(err));
  }

  std::string m_device;
};

} // namespace

std::unique_ptr<TonePlayer> create_alsa_tone_player(std::string device) {
  return std::make_unique<AlsaTonePlayer>(std::move(device));
}

} // namespace vantelo::platform
