/*
 * Checks the pure path helpers against tables of inputs, then the resolve_* functions against the
 * fixture root that the build passes in as VANTELO_FIXTURE_ROOT.
 */
#include "dictation/project_paths.hpp"

#include <gtest/gtest.h>

namespace vantelo::dictation {
namespace {

TEST(ProjectPaths, TheRootIsThePackageFoldersParentsParent) {
  struct Case {
    const char* package_dir;
    vantelo::Result<std::filesystem::path> root;
  };
  // Every rootless case must equal this exact unexpected value, so the comparison checks the error
  // text as well as the missing path.
  const std::unexpected<std::string> no_root(project_root_error);
  // A trailing slash gives the same root as none, "/desktop/backend" climbs exactly to "/", and a
  // path with fewer than two parts above the root fails.
  const Case cases[] = {
      {"/home/user/vantelo/desktop/backend", "/home/user/vantelo"},
      {"/home/user/vantelo/desktop/backend/", "/home/user/vantelo"},
      {"/desktop/backend", "/"},
      {"/backend", no_root},
      {"/", no_root},
      {"", no_root},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(project_root_of(c.package_dir), c.root) << c.package_dir;
  }
}

TEST(ProjectPaths, AFolderNameThatIsNotAsciiNamesTheSameFolder) {
  // The build-time setting is UTF-8 text, whatever the platform's code page.
  EXPECT_EQ(project_root_of("/Users/Zo\xC3\xAB \xE6\x9D\xB1\xE4\xBA\xAC/vantelo/desktop/backend"),
            std::filesystem::path(u8"/Users/Zo\u00EB \u6771\u4EAC/vantelo"));
}

TEST(ProjectPaths, TheInterpreterFollowsThePlatformsLayout) {
  EXPECT_EQ(interpreter_path_in("/root", InterpreterLayout::posix), "/root/.venv/bin/python");
  EXPECT_EQ(interpreter_path_in("/root", InterpreterLayout::windows), "/root/.venv/Scripts/python.exe");
}

TEST(ProjectPaths, EveryPathLiesUnderTheBuiltInRoot) {
  const std::filesystem::path root(VANTELO_FIXTURE_ROOT);
  // Each resolver must build on this same root, and the interpreter's expected layout follows the
  // platform the test is compiled for.
  EXPECT_EQ(resolve_project_root(), root);
#ifdef _WIN32
  EXPECT_EQ(resolve_python_path(), root / ".venv" / "Scripts" / "python.exe");
#else
  EXPECT_EQ(resolve_python_path(), root / ".venv" / "bin" / "python");
#endif
  EXPECT_EQ(resolve_worker_script_path(), root / "workers/faster_whisper_worker.py");
  EXPECT_EQ(resolve_capture_dir(), root / "samples/runtime-captures");
  EXPECT_EQ(debug_clip_path_in(root), root / "samples/debug-live-capture.wav");
}

} // namespace
} // namespace vantelo::dictation
