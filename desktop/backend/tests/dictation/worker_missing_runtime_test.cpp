// Linked against a project root that holds nothing: no interpreter, no worker.
#include <gtest/gtest.h>

#include "dictation/project_paths.hpp"
#include "dictation/worker_commands.hpp"
#include "worker_fixture.hpp"
#include "../support/system_error_texts.hpp"

namespace vantelo::dictation {
namespace {

TEST(MissingRuntime, TheHealthCheckNamesTheInterpreter) {
  const auto python = resolve_python_path();
  ASSERT_TRUE(python) << python.error();
  EXPECT_EQ(testing::error_text(run_engine_healthcheck()), "Python worker runtime not found: " + python->string());
}

TEST(MissingRuntime, OtherRunsFailToStartWithTheSystemsReason) {
  // Windows tells a missing folder on the way from a missing file.
  const std::string missing =
      testing::system_error_text("No such file or directory (os error 2)", testing::win32::path_not_found);
  EXPECT_EQ(testing::error_text(list_audio_input_devices()), missing);
  EXPECT_EQ(testing::error_text(run_transcription_worker("/tmp/c.wav", core::make_default_settings())), missing);
}

} // namespace
} // namespace vantelo::dictation
