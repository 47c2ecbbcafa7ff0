/*
 * Tests that building the app context from the embedded test front end yields one configured
 * window, package info, a 16 x 16 default icon, readable assets and an access list that admits a
 * local event command. Further tests check that the default icon drawn larger is the same picture,
 * that version text parses strictly, and that `create_app_context` builds on a thread of its own
 * with a stack of at least 8 MiB. The death tests check that the process exits with 101 when that
 * thread cannot start or the build returns an error.
 */
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "platform/result.hpp"
#include "shell/app_context.hpp"
#include "shell/default_icon.hpp"

namespace vantelo::shell::testing {
// Supplies the embedded front-end data that every test here builds from.
const EmbeddedTableData& test_front_end();
}

namespace {

using vantelo::shell::AppContext;
using vantelo::shell::EmbeddedAssetTable;

// Each call wraps the same embedded data in a new table, so every build in these tests starts from
// identical input.
EmbeddedAssetTable test_table() { return EmbeddedAssetTable(vantelo::shell::testing::test_front_end()); }

TEST(AppContext, HoldsTheConfigurationOfTheOneWindow) {
  const auto context = vantelo::shell::build_app_context(test_table());
  ASSERT_TRUE(context.has_value()) << context.error();
  const auto& config = context->config;
  EXPECT_EQ(config.product_name, "Vantelo");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, "com.ornby.quillet");
  EXPECT_EQ(config.front_end_dist, "../dist");
  EXPECT_FALSE(config.security.content_security_policy.has_value());
  EXPECT_FALSE(config.security.development_content_security_policy.has_value());
  EXPECT_TRUE(config.plugin_settings.empty());
  EXPECT_EQ(config.packaging_icons.size(), 5U);

  ASSERT_EQ(config.windows.size(), 1U);
  const auto& window = config.windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.start_path, "index.html");
  EXPECT_EQ(window.title, "Vantelo");
  EXPECT_EQ(window.width, 1380);
  EXPECT_EQ(window.height, 940);
  EXPECT_EQ(window.min_width, 1100);
  EXPECT_EQ(window.min_height, 760);
  // Each of these optional or boolean settings must be unset or false for the one window.
  EXPECT_FALSE(window.max_width || window.max_height || window.x || window.y || window.center);
  EXPECT_TRUE(window.resizable && window.decorations && window.visible && window.create_at_start);
  EXPECT_FALSE(window.fullscreen || window.maximized || window.always_on_top);

  const auto& package = context->package_info;
  EXPECT_EQ(package.name, "Vantelo");
  EXPECT_EQ(package.package_name, "corvane");
  EXPECT_EQ(package.version, (vantelo::platform::SemanticVersion{0, 1, 0, "", ""}));

  EXPECT_EQ(context->default_window_icon.width, 16U);
  EXPECT_EQ(context->default_window_icon.height, 16U);
  // 1024 bytes is 16 x 16 pixels at 4 RGBA bytes each.
  EXPECT_EQ(context->default_window_icon.rgba.size(), 1024U);
  EXPECT_FALSE(context->app_icon.has_value());
  EXPECT_TRUE(context->plugin_page_scripts.empty());
  ASSERT_NE(context->assets, nullptr);
  EXPECT_TRUE(context->assets->read_asset("/index.html").has_value());
  ASSERT_NE(context->access, nullptr);
  // Checks that the context carries the resolved access list: the main window may listen for
  // events when the call is local.
  EXPECT_TRUE(context->access->check_command("plugin:event|listen", "main", vantelo::platform::CallOrigin::local));
}

TEST(DefaultIcon, IsAnOpaqueDiscWithTransparentCorners) {
  const auto icon = vantelo::shell::default_window_icon_rgba();
  // Pixel (x, y) starts at byte (y * 16 + x) * 4, and alpha is its fourth byte; for (8, 8) that is
  // 136 * 4 + 3 = 547.
  const auto alpha = [&](int x, int y) { return icon[static_cast<std::size_t>((y * 16 + x) * 4 + 3)]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(15, 15), 0);
  EXPECT_EQ(alpha(8, 8), 255);
}

TEST(DefaultIcon, LargerSizesAreTheSamePicture) {
  const auto icon = vantelo::shell::default_window_icon_rgba();
  EXPECT_TRUE(std::ranges::equal(vantelo::shell::draw_default_icon_rgba(16), icon));
  // Each pixel of the 16-pixel picture covers a block of 8 x 8 at 128; where
  // the block lies wholly inside one shape, its centre has that pixel's colour.
  const auto large = vantelo::shell::draw_default_icon_rgba(128);
  ASSERT_EQ(large.size(), 128U * 128U * 4U);
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{3, 10}, std::pair{8, 6}}) {
    for (int channel = 0; channel < 4; ++channel) {
      const auto small_at = static_cast<std::size_t>((y * 16 + x) * 4 + channel);
      // Takes the centre of the 8 x 8 block for small pixel (x, y); for (3, 10) the large pixel is
      // row 84, column 28, at byte (84 * 128 + 28) * 4 = 43120 plus the channel.
      const auto large_at = static_cast<std::size_t>(((y * 8 + 4) * 128 + x * 8 + 4) * 4 + channel);
      EXPECT_EQ(large[large_at], icon[small_at]) << x << "," << y << " channel " << channel;
    }
  }
}

TEST(SemanticVersion, ParsesTheVersionText) {
  using vantelo::platform::SemanticVersion;
  using vantelo::shell::parse_semantic_version;
  EXPECT_EQ(parse_semantic_version("0.1.0"), (SemanticVersion{0, 1, 0, "", ""}));
  EXPECT_EQ(parse_semantic_version("10.20.30-rc.1+build.5"), (SemanticVersion{10, 20, 30, "rc.1", "build.5"}));
  // Each text must be refused: empty, too few or too many parts, a leading zero, a non-digit, an
  // empty pre-release or build, a numeric pre-release with a leading zero, and leading space.
  for (const char* bad : {"", "0.1", "0.1.0.0", "01.1.0", "0.1.x", "0.1.0-", "0.1.0-01", "0.1.0+", "a.b.c", " 0.1.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
  }
}

TEST(ContextThread, BuildsOnAThreadOfItsOwnWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  std::thread::id builder;
  vantelo::shell::ContextThreadOptions options;
  // The replacement body records which thread runs it and that thread's stack size, then does the
  // real build so the returned context can be checked.
  options.body = [&](EmbeddedAssetTable table) {
    builder = std::this_thread::get_id();
    pthread_attr_t attributes;
    // `pthread_getattr_np` is a glibc extension that reports the attributes of the running thread,
    // including its actual stack size.
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    return vantelo::shell::run_context_thread(table);
  };
  const AppContext context = vantelo::shell::create_app_context(test_table(), options);
  EXPECT_EQ(context.config.identifier, "com.ornby.quillet");
  EXPECT_NE(builder, std::this_thread::get_id());
  // Compared with at least, since the system may give a larger stack than was asked for.
  EXPECT_GE(stack, 8U * 1024 * 1024);
}

TEST(ContextThreadDeathTest, AThreadThatCannotStartEndsTheProcessWith101) {
  // The threadsafe style re-runs the test binary for the death test rather than forking a process
  // that may already hold other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  vantelo::shell::ContextThreadOptions options;
  // 2^50 bytes is far more than the process can reserve, so thread creation fails.
  options.stack_bytes = std::size_t{1} << 50;  // no address space for it
  EXPECT_EXIT((void)vantelo::shell::create_app_context(test_table(), options), ::testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack\n$");
}

TEST(ContextThreadDeathTest, AFailedBuildEndsTheProcessWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  vantelo::shell::ContextThreadOptions options;
  options.body = [](EmbeddedAssetTable) -> vantelo::Result<AppContext> {
    // The body's error text must reach standard error before the final message.
    return std::unexpected("invalid URL x: relative URL without a base");
  };
  EXPECT_EXIT((void)vantelo::shell::create_app_context(test_table(), options), ::testing::ExitedWithCode(101),
              "invalid URL x: relative URL without a base\n(.|\n)*failed to create the generated application context");
}

} // namespace
