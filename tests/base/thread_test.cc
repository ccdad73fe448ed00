#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

namespace quarn::base {
namespace {

TEST(StartThread, StartsThreadsAndAsyncCalls) {
  std::atomic<int> ran = 0;
  auto thread = start_thread([&](int add) { ran += add; }, 2);
  ASSERT_TRUE(thread.has_value());
  thread->join();
  auto stoppable = start_thread<std::jthread>([&](std::stop_token) { ++ran; });
  ASSERT_TRUE(stoppable.has_value());
  stoppable->join();
  auto answer = start_async([] { return 42; });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->get(), 42);
  EXPECT_EQ(ran, 3);
}

TEST(StartThread, ARefusedStartIsAnErrorValue) {
  process_failpoints().return_error(kThreadStartFailPoint, "no threads left", 2);
  bool ran = false;
  auto thread = start_thread([&] { ran = true; });
  auto answer = start_async([&] { ran = true; });
  ASSERT_FALSE(thread.has_value());
  EXPECT_EQ(thread.error().message, "could not start a thread: no threads left");
  EXPECT_EQ(thread.error().code, std::errc::resource_unavailable_try_again);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "could not start a thread: no threads left");
  EXPECT_FALSE(ran);
  EXPECT_TRUE(start_async([] { return 1; }).has_value());  // the point has run out
}

}  // namespace
}  // namespace quarn::base
