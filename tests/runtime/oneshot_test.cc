#include "runtime/oneshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/clock.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace quarn::runtime {
namespace {

using namespace std::chrono_literals;
using base::ManualClock;

TEST(Oneshot, DeliversTheValueOnce) {
  auto [sender, receiver] = oneshot<std::string>();
  EXPECT_EQ(error_of(receiver.try_recv()), RecvError::Empty);
  ASSERT_TRUE(std::move(sender).send("done"));
  EXPECT_EQ(receiver.recv().value(), "done");
  EXPECT_EQ(error_of(receiver.recv()), RecvError::Closed);
}

TEST(Oneshot, DroppedSenderFailsTheWaitingReceiver) {
  ManualClock clock;
  auto [sender, receiver] = oneshot<int>();
  std::expected<int, RecvError> result;
  std::jthread waiter([&] { result = receiver.recv_until(clock, clock.monotonic_now() + 1h); });
  clock.wait_for_waiters(1);
  { auto dropped = std::move(sender); }
  waiter.join();
  EXPECT_EQ(error_of(result), RecvError::Closed);
}

TEST(Oneshot, ValueSentWhileTheReceiverWaits) {
  ManualClock clock;
  auto [sender, receiver] = oneshot<int>();
  std::expected<int, RecvError> result;
  std::jthread waiter([&] { result = receiver.recv_until(clock, clock.monotonic_now() + 1h); });
  clock.wait_for_waiters(1);
  ASSERT_TRUE(std::move(sender).send(3));
  waiter.join();
  EXPECT_EQ(result.value(), 3);
}

TEST(Oneshot, SendToADroppedReceiverHandsTheValueBack) {
  auto [sender, receiver] = oneshot<std::unique_ptr<int>>();
  { auto dropped = std::move(receiver); }
  EXPECT_TRUE(sender.is_closed());
  auto refused = std::move(sender).send(std::make_unique<int>(4));
  ASSERT_FALSE(refused);
  EXPECT_EQ(*refused.error(), 4);
}

TEST(Oneshot, RecvUntilTimesOut) {
  ManualClock clock;
  auto [sender, receiver] = oneshot<int>();
  std::expected<int, RecvError> result;
  std::jthread waiter([&] { result = receiver.recv_until(clock, clock.monotonic_now() + 5ms); });
  clock.wait_for_waiters(1);
  clock.advance(5ms);
  waiter.join();
  EXPECT_EQ(error_of(result), RecvError::Timeout);
  ASSERT_TRUE(std::move(sender).send(1));  // still deliverable after a timeout
  EXPECT_EQ(receiver.try_recv().value(), 1);
}

}  // namespace
}  // namespace quarn::runtime
