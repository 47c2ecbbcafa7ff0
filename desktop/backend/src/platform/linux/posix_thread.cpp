/*
 * Runs a body on a new pthread with a chosen stack size and a name, and blocks until it ends. The
 * ThreadStart lives on the caller's stack and stays valid because the join waits before returning.
 */
#include <pthread.h>

#include <string>

#include "platform/os_error.hpp"
#include "platform/result.hpp"
#include "platform/thread.hpp"

namespace vantelo::platform {
namespace {

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* raw) {
  auto* start = static_cast<ThreadStart*>(raw);
  // Linux keeps 15 bytes of a thread's name; a longer one is refused whole.
  ::pthread_setname_np(::pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}

} // namespace

// A stack size the system refuses returns its error text, and no thread is made.
Result<void> run_thread_and_join(std::string_view name, std::size_t stack_bytes,
                                 std::function<void()> body) {
  ThreadStart start{std::string(name), std::move(body)};
  pthread_attr_t attributes;
  if (const int error = ::pthread_attr_init(&attributes); error != 0) {
    return std::unexpected(os_error_text(error));
  }
  // The attributes are destroyed whether or not creation is tried.
  int error = ::pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t handle{};
  if (error == 0) {
    error = ::pthread_create(&handle, &attributes, thread_main, &start);
  }
  ::pthread_attr_destroy(&attributes);
  if (error != 0) {
    return std::unexpected(os_error_text(error));
  }
  ::pthread_join(handle, nullptr);
  return {};
}

} // namespace vantelo::platform
