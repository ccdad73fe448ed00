#include "runtime/watch.h"

#include <gtest/gtest.h>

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

TEST(Watch, VersionMovesOnlyOnAChange) {
  auto [sender, receiver] = watch_channel<int>(10);
  EXPECT_EQ(receiver.version(), 0u);
  EXPECT_FALSE(receiver.has_changed());
  sender.send(11);
  EXPECT_EQ(sender.version(), 1u);
  EXPECT_TRUE(receiver.has_changed());
  // A modifier that reports no change leaves the version alone.
  EXPECT_FALSE(sender.send_if_modified([](int& value) { return value > 100 && (value = 0, true); }));
  EXPECT_EQ(receiver.version(), 1u);
  EXPECT_TRUE(sender.send_if_modified([](int& value) { return ++value, true; }));
  EXPECT_EQ(receiver.version(), 2u);
  EXPECT_EQ(receiver.get_and_mark_seen(), 12);
  EXPECT_FALSE(receiver.has_changed());
  // A new receiver starts having seen the current version.
  EXPECT_EQ(sender.subscribe().seen_version(), 2u);
}

TEST(Watch, ChangeWakesEveryWaiter) {
  ManualClock clock;
  auto [sender, receiver] = watch_channel<int>(0);
  std::vector<int> seen(3, -1);
  std::vector<std::jthread> waiters;
  for (int& slot : seen) {
    waiters.emplace_back([&clock, &slot, rx = receiver]() mutable {
      ASSERT_TRUE(rx.changed_until(clock, clock.monotonic_now() + 1h));
      slot = rx.get();
    });
  }
  clock.wait_for_waiters(3);
  sender.send(5);
  waiters.clear();
  EXPECT_EQ(seen, (std::vector<int>{5, 5, 5}));
}

TEST(Watch, ChangedReturnsAtOnceForAnUnseenVersion) {
  auto [sender, receiver] = watch_channel<int>(0);
  sender.send(1);
  sender.send(2);
  ASSERT_TRUE(receiver.changed());  // both versions seen at once
  EXPECT_EQ(receiver.seen_version(), 2u);
  ManualClock clock;
  EXPECT_EQ(error_of(receiver.changed_until(clock, clock.monotonic_now())), RecvError::Timeout);
}

TEST(Watch, WaitForPredicate) {
  ManualClock clock;
  auto [sender, receiver] = watch_channel<int>(0);
  std::expected<int, RecvError> reached;
  std::jthread waiter([&] {
    reached = receiver.wait_for_until([](int value) { return value >= 3; }, clock, clock.monotonic_now() + 1h);
  });
  for (int value = 1; value <= 3; ++value) {
    clock.wait_for_waiters(1);
    sender.send(value);
  }
  waiter.join();
  EXPECT_EQ(reached.value(), 3);
}

TEST(Watch, DroppedSenderClosesWaitsButKeepsTheValue) {
  ManualClock clock;
  auto [sender, receiver] = watch_channel<int>(0);
  sender.send(9);
  ASSERT_TRUE(receiver.changed());
  std::expected<void, RecvError> result;
  std::jthread waiter([&] { result = receiver.changed_until(clock, clock.monotonic_now() + 1h); });
  clock.wait_for_waiters(1);
  { auto dropped = std::move(sender); }
  waiter.join();
  EXPECT_EQ(error_of(result), RecvError::Closed);
  EXPECT_FALSE(receiver.sender_alive());
  EXPECT_EQ(receiver.get(), 9);
  EXPECT_EQ(receiver.wait_for([](int value) { return value == 9; }).value(), 9);
}

}  // namespace
}  // namespace quarn::runtime
