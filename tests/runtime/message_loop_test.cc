// A background-task loop built from the primitives: one waker parked on the
// clock, woken by the channel and the cancellation token, examining its
// sources in a fixed order (stop, then messages, then the tick).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/waker.h"
#include "runtime/cancellation.h"
#include "runtime/channel.h"
#include "runtime/ticker.h"

namespace quarn::runtime {
namespace {

using namespace std::chrono_literals;

class MessageLoopTest : public ::testing::Test {
 protected:
  MessageLoopTest() {
    auto [in_tx, in_rx] = unbounded_channel<std::string>();
    auto [out_tx, out_rx] = unbounded_channel<std::string>();
    input_.emplace(std::move(in_tx));
    input_rx_.emplace(std::move(in_rx));
    events_tx_.emplace(std::move(out_tx));
    events_.emplace(std::move(out_rx));
  }

  void start() {
    loop_ = std::jthread([this, rx = *input_rx_, events = *events_tx_] {
      Ticker ticker(clock_, 100ms);
      auto waker = base::Waker::create();
      Subscription on_message = rx.subscribe(waker);
      std::stop_callback on_cancel(token_.stop_token(), [&waker] { waker->wake(); });
      for (;;) {
        if (token_.is_cancelled()) break;
        if (auto message = rx.try_recv()) {
          (void)events.send(*message);
          continue;
        }
        if (ticker.try_tick()) {
          (void)events.send("tick");
          continue;
        }
        clock_->park_until(waker, ticker.deadline());
      }
      for (std::string& left : rx.drain()) (void)events.send("left " + left);
      (void)events.send("end");
    });
  }

  std::string next_event() { return events_->recv().value(); }

  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  CancellationToken token_;
  std::optional<Sender<std::string>> input_;
  std::optional<Receiver<std::string>> input_rx_;
  std::optional<Sender<std::string>> events_tx_;
  std::optional<Receiver<std::string>> events_;
  std::jthread loop_;
};

TEST_F(MessageLoopTest, MessagesBeforeTicksTicksOnTheClock) {
  ASSERT_TRUE(input_->send("a"));
  ASSERT_TRUE(input_->send("b"));
  start();
  // Queued messages first, then the first tick, which is due at once.
  EXPECT_EQ(next_event(), "a");
  EXPECT_EQ(next_event(), "b");
  EXPECT_EQ(next_event(), "tick");
  ASSERT_TRUE(input_->send("c"));
  EXPECT_EQ(next_event(), "c");
  clock_->wait_for_waiters(1);
  clock_->advance(100ms);
  EXPECT_EQ(next_event(), "tick");
  token_.cancel();
  EXPECT_EQ(next_event(), "end");
}

TEST_F(MessageLoopTest, CancellationWinsOverAQueuedMessage) {
  ASSERT_TRUE(input_->send("a"));
  token_.cancel();
  start();
  EXPECT_EQ(next_event(), "left a");
  EXPECT_EQ(next_event(), "end");
}

TEST_F(MessageLoopTest, AClosedChannelDoesNotEndTheLoop) {
  start();
  EXPECT_EQ(next_event(), "tick");
  input_->close();
  clock_->wait_for_waiters(1);
  clock_->advance(100ms);
  EXPECT_EQ(next_event(), "tick");
  token_.cancel();
  EXPECT_EQ(next_event(), "end");
}

}  // namespace
}  // namespace quarn::runtime
