#include "platform/linux/alsa_tones.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/private_pulse_audio.hpp"

namespace vantelo::platform {
namespace {

using namespace std::chrono_literals;
using vantelo::testing::PrivatePulseAudio;
using vantelo::testing::speakers_rate;

TEST(AlsaTones, PlaysToTheEndOnADeviceThatTakesSound) {
  const auto player = create_alsa_tone_player("null");
  for (int round = 0; round < 2; ++round) {
    const auto played = player->play(880, 45ms);
    EXPECT_TRUE(played.has_value()) << played.error();
  }
}

TEST(AlsaTones, AMissingDeviceIsAFailedToneWithAlsasReason) {
  const auto player = create_alsa_tone_player("vantelo_no_such_device");
  for (int round = 0; round < 2; ++round) {
    const auto played = player->play(620, 55ms);
    ASSERT_FALSE(played.has_value());
    EXPECT_EQ(played.error().rfind("cannot open sound output vantelo_no_such_device: ", 0), 0U) << played.error();
  }
}

// One stretch of sound in a recording of the speakers.
struct Burst {
  double length_ms;
  double frequency_hz;
};

// The stretches louder than a tenth of the tones' level, with gaps shorter
// than 3 ms (a sine's own zero crossings) inside them.
std::vector<Burst> bursts_in(const std::vector<std::int16_t>& samples) {
  constexpr int threshold = 983;
  constexpr std::size_t gap = speakers_rate * 3 / 1000;
  std::vector<Burst> bursts;
  std::size_t i = 0;
  while (i < samples.size()) {
    if (std::abs(samples[i]) <= threshold) {
      ++i;
      continue;
    }
    const std::size_t first = i;
    std::size_t last = i;
    for (std::size_t j = i + 1; j < samples.size() && j - last <= gap; ++j) {
      if (std::abs(samples[j]) > threshold) {
        last = j;
      }
    }
    std::size_t crossings = 0;
    for (std::size_t j = first + 1; j <= last; ++j) {
      crossings += (samples[j - 1] < 0) != (samples[j] < 0) ? 1 : 0;
    }
    const double seconds = static_cast<double>(last - first + 1) / speakers_rate;
    bursts.push_back({seconds * 1000.0, static_cast<double>(crossings) / 2.0 / seconds});
    i = last + 1;
  }
  return bursts;
}

struct Tone {
  unsigned frequency_hz;
  std::chrono::milliseconds length;
};
// The start and stop tones of a capture.
constexpr Tone start_tone{880, 45ms};
constexpr Tone stop_tone{620, 55ms};

// Each burst is one of the tones, whole: its length (less the quiet ends of
// its ramps) and its pitch.
void expect_whole_tones(const std::vector<Burst>& bursts, const std::vector<Tone>& tones) {
  ASSERT_EQ(bursts.size(), tones.size());
  for (std::size_t i = 0; i < tones.size(); ++i) {
    EXPECT_NEAR(bursts[i].length_ms, static_cast<double>(tones[i].length.count()) - 1.0, 1.5) << "tone " << i;
    EXPECT_NEAR(bursts[i].frequency_hz, tones[i].frequency_hz, tones[i].frequency_hz * 0.03) << "tone " << i;
  }
}

// Through a sound server, as on most desktops: ALSA's pulse plugin to a
// private PulseAudio. Its speakers have no rewinds, so their monitor holds
// exactly what they played. ("pulse" rather than "default": which device
// "default" is, ALSA settles once per process.)
class AlsaTonesThroughASoundServer : public ::testing::Test {
protected:
  void SetUp() override {
    auto started = PrivatePulseAudio::start(PrivatePulseAudio::Speakers::without_rewinds);
    ASSERT_TRUE(started.has_value()) << started.error();
    m_server = std::move(*started);
    m_server->use_in_this_process();
  }
  void TearDown() override {
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("PULSE_COOKIE");
  }

  std::unique_ptr<PrivatePulseAudio> m_server;
};

TEST_F(AlsaTonesThroughASoundServer, TonesOneAfterAnotherEachPlayWholeBeforeTheirPlayReturns) {
  auto recording = m_server->record_speakers();
  ASSERT_TRUE(recording.has_value()) << recording.error();
  const auto player = create_alsa_tone_player("pulse");
  std::vector<Tone> tones;
  for (int round = 0; round < 10; ++round) {
    for (const Tone tone : {start_tone, stop_tone}) {
      const auto played = player->play(tone.frequency_hz, tone.length);
      ASSERT_TRUE(played.has_value()) << played.error();
      tones.push_back(tone);
      // A pause as between two captures' tones, so each tone is a burst of its own.
      std::this_thread::sleep_for(30ms);
    }
  }
  ASSERT_TRUE((*recording)->wait_for_more(200ms));
  expect_whole_tones(bursts_in((*recording)->finish()), tones);
}

TEST_F(AlsaTonesThroughASoundServer, ASoundServerThatGoesAwayAndComesBackIsPlayedToAgain) {
  const auto player = create_alsa_tone_player("pulse");
  {
    auto recording = m_server->record_speakers();
    ASSERT_TRUE(recording.has_value()) << recording.error();
    const auto played = player->play(start_tone.frequency_hz, start_tone.length);
    ASSERT_TRUE(played.has_value()) << played.error();
    ASSERT_TRUE((*recording)->wait_for_more(200ms));
    expect_whole_tones(bursts_in((*recording)->finish()), {start_tone});
  }

  m_server->stop();
  const auto silent = player->play(stop_tone.frequency_hz, stop_tone.length);
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().rfind("cannot open sound output pulse: ", 0), 0U) << silent.error();

  const auto back = m_server->start_again();
  ASSERT_TRUE(back.has_value()) << back.error();
  auto recording = m_server->record_speakers();
  ASSERT_TRUE(recording.has_value()) << recording.error();
  const auto played = player->play(stop_tone.frequency_hz, stop_tone.length);
  ASSERT_TRUE(played.has_value()) << played.error();
  ASSERT_TRUE((*recording)->wait_for_more(200ms));
  expect_whole_tones(bursts_in((*recording)->finish()), {stop_tone});
}

} // namespace
} // namespace vantelo::platform
