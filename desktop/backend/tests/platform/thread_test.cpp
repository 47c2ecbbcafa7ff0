/*
 * Checks start_thread_or_run_inline. Normally the job runs on a new thread that the caller joins.
 * When the thread type can't be constructed, the job runs once on the calling thread and the
 * result is empty; a thread type whose constructor always throws makes that failure repeatable.
 */
#include <gtest/gtest.h>

#include <system_error>
#include <thread>

#include "platform/thread.hpp"

namespace {

using vantelo::platform::start_thread_or_run_inline;

// A thread that can never be started, as when the system is out of threads.
struct UnstartableThread {
  // Throws as std::thread does when the system can't start a thread, before the job is used, so
  // the job is still there to run inline.
  template <class Job>
  explicit UnstartableThread(Job&&) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
};

TEST(StartThreadOrRunInline, RunsTheJobOnANewThread) {
  std::thread::id ran_on;
  auto thread = start_thread_or_run_inline([&] { ran_on = std::this_thread::get_id(); });
  ASSERT_TRUE(thread);
  thread->join();
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(StartThreadOrRunInline, WithoutAThreadRunsTheJobHereOnce) {
  int runs = 0;
  std::thread::id ran_on;
  const auto thread = start_thread_or_run_inline<UnstartableThread>([&] {
    ++runs;
    ran_on = std::this_thread::get_id();
  });
  EXPECT_FALSE(thread);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// Here the job itself throws a system_error. The call must pass it on after one run rather than
// take it for a failed start and run the job again.
TEST(StartThreadOrRunInline, AJobThatThrowsWhatAFailedStartThrowsIsNotRunAgain) {
  int runs = 0;
  const auto job = [&] {
    ++runs;
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  };
  EXPECT_THROW(static_cast<void>(start_thread_or_run_inline<UnstartableThread>(job)), std::system_error);
  EXPECT_EQ(runs, 1);
}

} // namespace
