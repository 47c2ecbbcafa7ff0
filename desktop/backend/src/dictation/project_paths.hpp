#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/interpreter_layout.hpp"
#include "platform/result.hpp"

namespace vantelo::dictation {

inline constexpr const char* project_root_error = "failed to resolve project root";

using platform::InterpreterLayout;

// The project root of a backend package folder: its parent's parent, or
// project_root_error when it has fewer than two components below its root.
[[nodiscard]] Result<std::filesystem::path> project_root_of(std::string_view package_dir);

// The interpreter of the project's virtual environment under `root`.
[[nodiscard]] std::filesystem::path interpreter_path_in(const std::filesystem::path& root, InterpreterLayout layout);

// Each derived afresh from the package folder fixed at build time.
[[nodiscard]] Result<std::filesystem::path> resolve_project_root();
[[nodiscard]] Result<std::filesystem::path> resolve_python_path();
[[nodiscard]] Result<std::filesystem::path> resolve_worker_script_path();
[[nodiscard]] Result<std::filesystem::path> resolve_capture_dir();

// The debug clip, under the given project root.
[[nodiscard]] std::filesystem::path debug_clip_path_in(const std::filesystem::path& root);

} // namespace vantelo::dictation
