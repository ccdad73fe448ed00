#include "runtime/notify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace quarn::runtime {
namespace {

using namespace std::chrono_literals;
using base::ManualClock;

constexpr base::Duration kFar = 1h;

TEST(Notify, StoresOnePermitWhenNobodyWaits) {
  ManualClock clock;
  Notify notify;
  notify.notify_one();
  notify.notify_one();  // a second permit is not stored
  EXPECT_TRUE(notify.wait());
  EXPECT_EQ(error_of(notify.wait_until(clock, clock.monotonic_now())), WaitError::Timeout);
}

TEST(Notify, NotifyOneWakesTheOldestWaiterOnly) {
  ManualClock clock;
  Notify notify;
  std::atomic<int> woken_first = 0;
  std::atomic<int> woken = 0;
  auto waiter = [&](int id) {
    return std::jthread([&, id] {
      ASSERT_TRUE(notify.wait_until(clock, clock.monotonic_now() + kFar));
      int expected = 0;
      woken_first.compare_exchange_strong(expected, id);
      ++woken;
    });
  };
  std::jthread a = waiter(1);
  clock.wait_for_waiters(1);
  std::jthread b = waiter(2);
  clock.wait_for_waiters(2);
  notify.notify_one();
  a.join();
  EXPECT_EQ(woken_first, 1);
  EXPECT_EQ(woken, 1);
  notify.notify_one();
  b.join();
  EXPECT_EQ(woken, 2);
}

TEST(Notify, NotifyWaitersWakesAllAndStoresNoPermit) {
  ManualClock clock;
  Notify notify;
  {
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 3; ++i) {
      waiters.emplace_back([&] { ASSERT_TRUE(notify.wait_until(clock, clock.monotonic_now() + kFar)); });
    }
    clock.wait_for_waiters(3);
    notify.notify_waiters();
  }
  EXPECT_EQ(error_of(notify.wait_until(clock, clock.monotonic_now())), WaitError::Timeout);
}

TEST(Notify, WithdrawnWaitConsumesNothing) {
  ManualClock clock;
  Notify notify;
  std::stop_source stop;
  std::expected<void, WaitError> result;
  std::jthread waiter([&] { result = notify.wait_until(clock, clock.monotonic_now() + kFar, stop.get_token()); });
  clock.wait_for_waiters(1);
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(error_of(result), WaitError::Stopped);
  // The withdrawn waiter is gone, so the notification becomes the permit.
  notify.notify_one();
  EXPECT_TRUE(notify.wait_until(clock, clock.monotonic_now()));
}

}  // namespace
}  // namespace quarn::runtime
