#include "orvane/directory/watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/thread_name.h"

namespace orvane {
namespace {

TEST(WatchCallbackList, BroadcastCallsLiveCallbacksInOrderOnItsOwnThread) {
  WatchCallbackList list;
  std::mutex mutex;
  std::vector<int> order;
  std::string thread_name;
  auto first = list.subscribe([&] {
    std::lock_guard lock(mutex);
    order.push_back(1);
    thread_name = quarn::runtime::current_thread_name();
  });
  auto second = list.subscribe([&] {
    std::lock_guard lock(mutex);
    order.push_back(2);
  });
  ASSERT_TRUE(list.broadcast().wait());
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(thread_name, "watch-callbacks");
}

TEST(WatchCallbackList, DroppedHandlesEndSubscriptionsAndEntriesGoAtTheNextBroadcast) {
  WatchCallbackList list;
  std::atomic<int> a = 0, b = 0, c = 0;
  std::optional<WatchHandle> ha = list.subscribe([&] { ++a; });
  std::optional<WatchHandle> hb = list.subscribe([&] { ++b; });
  WatchHandle hc = list.subscribe([&] { ++c; });
  ha.reset();
  hb.reset();
  EXPECT_EQ(list.num_entries(), 3u);
  ASSERT_TRUE(list.broadcast().wait());
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 1);
  EXPECT_EQ(list.num_entries(), 1u);
}

TEST(WatchCallbackList, EmptyBroadcastCompletesAtOnce) {
  WatchCallbackList list;
  EXPECT_TRUE(list.broadcast().wait());
  { auto handle = WatchHandle::empty(); }
}

TEST(WatchCallbackList, AThrowingCallbackFailsTheBroadcast) {
  WatchCallbackList list;
  auto handle = list.subscribe([] { throw std::runtime_error("callback failed"); });
  auto result = list.broadcast().wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), OrvaneError::Kind::SystemError);
  EXPECT_EQ(result.error().to_string(), "System error.'One of the callback panicked.'");
}

TEST(FutureResult, DeliversTheSentValueOrTheFailureMessage) {
  auto [future, sender] = FutureResult<int>::create("gone");
  ASSERT_TRUE(std::move(sender).send(5));
  EXPECT_EQ(std::move(future).wait().value(), 5);

  auto [dropped, unsent] = FutureResult<int>::create("worker died");
  { auto drop = std::move(unsent); }
  auto result = std::move(dropped).wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "System error.'worker died'");
}

}  // namespace
}  // namespace orvane
