#pragma once

namespace vantelo::platform {

// Where a virtual environment keeps its interpreter.
enum class InterpreterLayout { posix, windows };

// This platform's layout.
[[nodiscard]] InterpreterLayout native_interpreter_layout();

} // namespace vantelo::platform
