/*
 * Reports the Windows interpreter layout for this platform.
 */
#include "platform/interpreter_layout.hpp"

namespace vantelo::platform {

InterpreterLayout native_interpreter_layout() { return InterpreterLayout::windows; }

} // namespace vantelo::platform
