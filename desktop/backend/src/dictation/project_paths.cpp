/*
 * Derives the project's paths from the package folder fixed at build time: the interpreter, the
 * worker script, the capture folder and the debug clip.
 */
#include "dictation/project_paths.hpp"

#include <vector>

#include "dictation/project_package_dir.hpp"
#include "platform/file_system.hpp"

namespace vantelo::dictation {

Result<std::filesystem::path> project_root_of(std::string_view package_dir) {
  const std::filesystem::path path = platform::path_from_utf8(package_dir);
  // Components by name, so a trailing separator adds none.
  std::vector<std::filesystem::path> names;
  // For example, "/home/u/proj/desktop/backend/" gives the names home, u, proj, desktop and
  // backend, and the empty last component is skipped.
  for (const auto& component : path.relative_path()) {
    if (!component.empty()) {
      names.push_back(component);
    }
  }
  // A folder such as "/backend" has only one name, so it has no parent's parent and fails.
  if (names.size() < 2) {
    return std::unexpected(std::string(project_root_error));
  }
  std::filesystem::path root = path.root_path();
  // This keeps all but the last two names, so the example above yields "/home/u/proj".
  for (std::size_t i = 0; i + 2 < names.size(); ++i) {
    root /= names[i];
  }
  return root;
}

std::filesystem::path interpreter_path_in(const std::filesystem::path& root, InterpreterLayout layout) {
  if (layout == InterpreterLayout::windows) {
    return root / ".venv" / "Scripts" / "python.exe";
  }
  return root / ".venv" / "bin" / "python";
}

Result<std::filesystem::path> resolve_project_root() {
  return project_root_of(backend_package_dir());
}

namespace {

// The project root joined with a path below it, or the root's error.
Result<std::filesystem::path> under_project_root(const std::filesystem::path& below) {
  auto root = resolve_project_root();
  if (!root) {
    return root;
  }
  return *root / below;
}

} // namespace

Result<std::filesystem::path> resolve_python_path() {
  // The interpreter path is built under an empty root, which gives a relative path such as
  // ".venv/bin/python" that is then joined onto the project root.
  return under_project_root(interpreter_path_in({}, platform::native_interpreter_layout()));
}

Result<std::filesystem::path> resolve_worker_script_path() {
  return under_project_root(std::filesystem::path("workers") / "faster_whisper_worker.py");
}

Result<std::filesystem::path> resolve_capture_dir() {
  return under_project_root(std::filesystem::path("samples") / "runtime-captures");
}

std::filesystem::path debug_clip_path_in(const std::filesystem::path& root) {
  return root / "samples" / "debug-live-capture.wav";
}

} // namespace vantelo::dictation
