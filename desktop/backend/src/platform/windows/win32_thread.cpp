/*
 * Runs a body on a new thread with a chosen stack reservation and a name, and waits for it to end.
 * The name and body reach the thread through a ThreadStart on the caller's stack.
 */
#include <windows.h>

#include "platform/result.hpp"
#include "platform/thread.hpp"
#include "platform/windows/last_error.hpp"
#include "platform/windows/win32_handle.hpp"
#include "platform/windows/wide_text.hpp"

namespace vantelo::platform {
namespace {

struct ThreadStart {
  std::wstring name;
  std::function<void()> body;
};

// SetThreadDescription came with Windows 10 1607; older systems go without names.
void name_this_thread(const std::wstring& name) {
  using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // The function is looked up at run time rather than linked, so the program still starts where
  // kernel32 lacks it.
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const auto describe =
      kernel != nullptr ? reinterpret_cast<Describe>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))
                        : nullptr;
  if (describe != nullptr) {
    describe(GetCurrentThread(), name.c_str());
  }
}

DWORD WINAPI thread_main(void* raw) {
  auto* start = static_cast<ThreadStart*>(raw);
  name_this_thread(start->name);
  start->body();
  return 0;
}

} // namespace

Result<void> run_thread_and_join(std::string_view name, std::size_t stack_bytes,
                                 std::function<void()> body) {
  // thread_main reads start from this frame, so the wait below must end before the frame goes.
  ThreadStart start{to_wide(name), std::move(body)};
  // With STACK_SIZE_PARAM_IS_A_RESERVATION, stack_bytes is the reserved stack size, and zero takes
  // the executable's default.
  const Win32Handle thread(
      CreateThread(nullptr, stack_bytes, thread_main, &start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread.valid()) {
    return last_error_failure();
  }
  WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

} // namespace vantelo::platform
