#include "runtime/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace quarn::runtime {
namespace {

using namespace std::chrono_literals;
using base::ManualClock;

// A deadline no test reaches: waits that use it park on the manual clock, so
// ManualClock::wait_for_waiters tells when they are blocked.
constexpr base::Duration kFar = 1h;

TEST(Channel, DeliversInOrderAcrossSenderCopies) {
  auto [sender, receiver] = unbounded_channel<int>();
  Sender<int> other = sender;
  ASSERT_TRUE(sender.send(1));
  ASSERT_TRUE(other.send(2));
  ASSERT_TRUE(sender.try_send(3));
  EXPECT_EQ(receiver.size(), 3u);
  EXPECT_EQ(receiver.recv().value(), 1);
  EXPECT_EQ(receiver.try_recv().value(), 2);
  EXPECT_EQ(receiver.drain(), std::vector<int>{3});
  EXPECT_EQ(error_of(receiver.try_recv()), RecvError::Empty);
}

TEST(Channel, CloseFromEitherSideKeepsQueuedMessagesAndFailsSends) {
  for (const bool close_from_receiver : {true, false}) {
    SCOPED_TRACE(close_from_receiver ? "receiver closes" : "sender closes");
    auto [sender, receiver] = unbounded_channel<std::string>();
    ASSERT_TRUE(sender.send("a"));
    ASSERT_TRUE(sender.send("b"));
    if (close_from_receiver) {
      receiver.close();
    } else {
      sender.close();
    }
    EXPECT_TRUE(sender.is_closed());
    EXPECT_TRUE(receiver.is_closed());
    auto refused = sender.send("c");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SendErrorKind::Closed);
    EXPECT_EQ(refused.error().value, "c");  // handed back
    EXPECT_EQ(to_string(refused.error().kind), "sending into a closed channel");
    EXPECT_EQ(receiver.recv().value(), "a");
    EXPECT_EQ(receiver.try_recv().value(), "b");
    EXPECT_EQ(error_of(receiver.recv()), RecvError::Closed);
    EXPECT_EQ(error_of(receiver.try_recv()), RecvError::Closed);
  }
}

TEST(Channel, CloseWakesEveryWaitingReceiver) {
  ManualClock clock;
  auto [sender, receiver] = unbounded_channel<int>();
  std::vector<std::expected<int, RecvError>> results(3);
  std::vector<std::jthread> waiters;
  for (auto& result : results) {
    waiters.emplace_back([&clock, &result, rx = receiver] {
      result = rx.recv_until(clock, clock.monotonic_now() + kFar);
    });
  }
  clock.wait_for_waiters(3);
  receiver.close();
  waiters.clear();  // joins
  for (const auto& result : results) EXPECT_EQ(error_of(result), RecvError::Closed);
}

TEST(Channel, DroppingTheLastSenderEndsReceiversAfterTheQueue) {
  ManualClock clock;
  auto [sender, receiver] = unbounded_channel<int>();
  ASSERT_TRUE(sender.send(7));
  std::expected<int, RecvError> first, second;
  std::jthread waiter([&, rx = receiver] {
    first = rx.recv();
    second = rx.recv_until(clock, clock.monotonic_now() + kFar);
  });
  clock.wait_for_waiters(1);
  { Sender<int> dropped = std::move(sender); }
  waiter.join();
  EXPECT_EQ(first.value(), 7);
  EXPECT_EQ(error_of(second), RecvError::Closed);
}

TEST(Channel, DroppingTheLastReceiverFailsSendsAndReleasesQueuedMessages) {
  auto [sender, receiver] = unbounded_channel<std::shared_ptr<int>>();
  auto payload = std::make_shared<int>(1);
  ASSERT_TRUE(sender.send(payload));
  Receiver<std::shared_ptr<int>> copy = receiver;
  { auto dropped = std::move(receiver); }
  EXPECT_FALSE(sender.is_closed());  // a copy still receives
  { auto dropped = std::move(copy); }
  EXPECT_TRUE(sender.is_closed());
  EXPECT_EQ(payload.use_count(), 1);
  EXPECT_EQ(error_of(sender.send(payload)).kind, SendErrorKind::Closed);
}

TEST(Channel, RecvUntilTimesOutOnTheManualClock) {
  ManualClock clock;
  auto [sender, receiver] = unbounded_channel<int>();
  const base::Instant deadline = clock.monotonic_now() + 100ms;
  std::expected<int, RecvError> result;
  std::jthread waiter([&] { result = receiver.recv_until(clock, deadline); });
  clock.wait_for_waiters(1);
  clock.advance(99ms);
  clock.wait_for_waiters(1);  // parked again for the last millisecond
  clock.advance(1ms);
  waiter.join();
  EXPECT_EQ(error_of(result), RecvError::Timeout);
}

TEST(Channel, RecvUntilReturnsAMessageSentBeforeTheDeadline) {
  ManualClock clock;
  auto [sender, receiver] = unbounded_channel<int>();
  std::expected<int, RecvError> result;
  std::jthread waiter([&] { result = receiver.recv_until(clock, clock.monotonic_now() + 100ms); });
  clock.wait_for_waiters(1);
  clock.advance(50ms);
  ASSERT_TRUE(sender.send(5));
  waiter.join();
  EXPECT_EQ(result.value(), 5);
}

TEST(Channel, AQueuedMessageWinsOverAPassedDeadlineAndAStopRequest) {
  ManualClock clock;
  auto [sender, receiver] = unbounded_channel<int>();
  ASSERT_TRUE(sender.send(1));
  ASSERT_TRUE(sender.send(2));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(receiver.recv_until(clock, clock.monotonic_now() - 1s).value(), 1);
  EXPECT_EQ(receiver.recv(stop.get_token()).value(), 2);
  EXPECT_EQ(error_of(receiver.recv(stop.get_token())), RecvError::Stopped);
  EXPECT_EQ(error_of(receiver.recv_until(clock, clock.monotonic_now())), RecvError::Timeout);
}

TEST(Channel, StopRequestEndsAWaitingRecv) {
  ManualClock clock;
  auto [sender, receiver] = unbounded_channel<int>();
  std::stop_source stop;
  std::expected<int, RecvError> result;
  std::jthread waiter([&] { result = receiver.recv_until(clock, clock.monotonic_now() + kFar, stop.get_token()); });
  clock.wait_for_waiters(1);
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(error_of(result), RecvError::Stopped);
}

TEST(Channel, SubscribedWakerSeesMessagesAndClose) {
  auto [sender, receiver] = unbounded_channel<int>();
  auto waker = base::Waker::create();
  Subscription subscription = receiver.subscribe(waker);
  EXPECT_FALSE(waker->park_until(std::chrono::steady_clock::now()));
  ASSERT_TRUE(sender.send(1));
  EXPECT_TRUE(waker->park_until(std::chrono::steady_clock::now()));
  receiver.close();
  EXPECT_TRUE(waker->park_until(std::chrono::steady_clock::now()));
  subscription.reset();
  ASSERT_TRUE(receiver.try_recv());
}

TEST(BoundedChannel, TrySendFailsWhenFull) {
  auto [sender, receiver] = bounded_channel<int>(2);
  ASSERT_TRUE(sender.try_send(1));
  ASSERT_TRUE(sender.try_send(2));
  auto refused = sender.try_send(3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SendErrorKind::Full);
  EXPECT_EQ(refused.error().value, 3);
  EXPECT_EQ(to_string(refused.error().kind), "sending into a full channel");
  EXPECT_EQ(receiver.recv().value(), 1);
  EXPECT_TRUE(sender.try_send(3));
}

TEST(BoundedChannel, SendWaitsForRoom) {
  ManualClock clock;
  auto [sender, receiver] = bounded_channel<int>(1);
  ASSERT_TRUE(sender.send(1));
  std::expected<void, SendError<int>> sent;
  std::jthread blocked([&] { sent = sender.send_until(2, clock, clock.monotonic_now() + kFar); });
  clock.wait_for_waiters(1);
  EXPECT_EQ(receiver.recv().value(), 1);
  blocked.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(receiver.recv().value(), 2);
}

TEST(BoundedChannel, WaitingSendGivesUpWithItsMessage) {
  struct Case {
    const char* name;
    SendErrorKind expected;
  };
  for (const Case c : {Case{"deadline", SendErrorKind::Timeout}, Case{"stop", SendErrorKind::Stopped},
                       Case{"receiver dropped", SendErrorKind::Closed}}) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    auto [sender, receiver] = bounded_channel<int>(1);
    ASSERT_TRUE(sender.send(1));
    std::stop_source stop;
    std::expected<void, SendError<int>> sent;
    std::jthread blocked(
        [&] { sent = sender.send_until(2, clock, clock.monotonic_now() + 10ms, stop.get_token()); });
    clock.wait_for_waiters(1);
    switch (c.expected) {
      case SendErrorKind::Timeout:
        clock.advance(10ms);
        break;
      case SendErrorKind::Stopped:
        stop.request_stop();
        break;
      default: {
        auto dropped = std::move(receiver);
        break;
      }
    }
    blocked.join();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, c.expected);
    EXPECT_EQ(sent.error().value, 2);
  }
}

// Every message reaches exactly one receiver, whatever the interleaving.
TEST(Channel, ManyProducersManyConsumers) {
  for (const std::size_t capacity : {std::size_t{0}, std::size_t{4}}) {
    SCOPED_TRACE(capacity);
    auto [sender, receiver] = capacity == 0 ? unbounded_channel<std::uint64_t>() : bounded_channel<std::uint64_t>(capacity);
    constexpr std::uint64_t kProducers = 4;
    constexpr std::uint64_t kPerProducer = 500;
    std::atomic<std::uint64_t> sum = 0;
    std::atomic<std::uint64_t> count = 0;
    {
      std::vector<std::jthread> threads;
      for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&, rx = receiver] {
          while (auto value = rx.recv()) {
            sum += *value;
            ++count;
          }
        });
      }
      for (std::uint64_t p = 0; p < kProducers; ++p) {
        threads.emplace_back([p, tx = sender] {
          for (std::uint64_t i = 0; i < kPerProducer; ++i) ASSERT_TRUE(tx.send(p * kPerProducer + i));
        });
      }
      { auto dropped = std::move(sender); }  // the producers' copies end the channel
      { auto dropped = std::move(receiver); }
    }
    const std::uint64_t n = kProducers * kPerProducer;
    EXPECT_EQ(count, n);
    EXPECT_EQ(sum, n * (n - 1) / 2);
  }
}

}  // namespace
}  // namespace quarn::runtime
