#include "platform/linux/alsa_tones.hpp"

#include <gtest/gtest.h>

namespace vantelo::platform {
namespace {

using namespace std::chrono_literals;

TEST(AlsaTones, PlaysToTheEndOnADeviceThatTakesSound) {
  const auto player = create_alsa_tone_player("null");
  const auto played = player->play(880, 45ms);
  EXPECT_TRUE(played.has_value()) << played.error();
}

TEST(AlsaTones, AMissingDeviceIsAFailedToneWithAlsasReason) {
  const auto player = create_alsa_tone_player("vantelo_no_such_device");
  const auto played = player->play(620, 55ms);
  ASSERT_FALSE(played.has_value());
  EXPECT_EQ(played.error().rfind("cannot open sound output vantelo_no_such_device: ", 0), 0U) << played.error();
}

} // namespace
} // namespace vantelo::platform
