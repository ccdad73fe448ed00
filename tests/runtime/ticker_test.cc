#include "runtime/ticker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <stop_token>
#include <thread>

#include "base/clock.h"
#include "support/error_of.h"

using quarn::testing_support::error_of;

namespace quarn::runtime {
namespace {

using namespace std::chrono_literals;
using base::ManualClock;

class TickerTest : public ::testing::Test {
 protected:
  base::Instant now() const { return clock_->monotonic_now(); }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(TickerTest, FirstTickIsDueAtOnce) {
  Ticker ticker(clock_, 100ms);
  EXPECT_EQ(ticker.deadline(), now());
  EXPECT_TRUE(ticker.tick());  // does not park
  EXPECT_EQ(clock_->waiter_count(), 0u);
  EXPECT_EQ(ticker.deadline(), now() + 100ms);
  EXPECT_FALSE(ticker.try_tick());
}

// A loop reads the clock, then asks for the deadline: on a clock that moves
// between the two readings the first tick must still be due.
TEST(TickerOnAMovingClock, FirstDeadlineIsNotAfterAnEarlierReading) {
  auto clock = std::make_shared<base::MonotonicClock>();
  Ticker ticker(clock, 100ms);
  const base::Instant now = clock->monotonic_now();
  EXPECT_LE(ticker.deadline(), now);
  EXPECT_TRUE(ticker.try_tick());
  EXPECT_FALSE(ticker.try_tick());
}

TEST_F(TickerTest, WaitsTheRemainderOfThePeriod) {
  Ticker ticker(clock_, 100ms);
  ASSERT_TRUE(ticker.try_tick());
  clock_->advance(30ms);  // the caller's own work counts towards the wait
  std::jthread waiter([&] { EXPECT_TRUE(ticker.tick()); });
  clock_->wait_for_waiters(1);
  clock_->advance(69ms);
  clock_->wait_for_waiters(1);  // 1 ms is still left
  clock_->advance(1ms);
  waiter.join();
  EXPECT_EQ(ticker.deadline(), now() + 100ms);
}

TEST_F(TickerTest, MissedTicksAreSkippedNotBursted) {
  Ticker ticker(clock_, 100ms);
  ASSERT_TRUE(ticker.try_tick());
  clock_->advance(350ms);  // three periods missed
  EXPECT_TRUE(ticker.try_tick());
  // The next tick is measured from the late one, not from the missed schedule.
  EXPECT_FALSE(ticker.try_tick());
  EXPECT_EQ(ticker.deadline(), now() + 100ms);
  clock_->advance(99ms);
  EXPECT_FALSE(ticker.try_tick());
  clock_->advance(1ms);
  EXPECT_TRUE(ticker.try_tick());
}

TEST_F(TickerTest, DrawsANewDelayForEveryTick) {
  std::deque<base::Duration> delays = {50ms, 150ms, -5ms};
  Ticker ticker(clock_, [&delays] {
    const base::Duration delay = delays.front();
    delays.pop_front();
    return delay;
  });
  ASSERT_TRUE(ticker.try_tick());  // the first tick draws no delay
  EXPECT_EQ(delays.size(), 3u);
  EXPECT_EQ(ticker.deadline(), now() + 50ms);
  EXPECT_EQ(ticker.deadline(), now() + 50ms);  // drawn once per tick
  clock_->advance(50ms);
  ASSERT_TRUE(ticker.try_tick());
  EXPECT_EQ(ticker.deadline(), now() + 150ms);
  clock_->advance(150ms);
  ASSERT_TRUE(ticker.try_tick());
  EXPECT_EQ(ticker.deadline(), now());  // a negative delay counts as zero
}

TEST_F(TickerTest, StopEndsAWaitingTick) {
  Ticker ticker(clock_, 1h);
  ASSERT_TRUE(ticker.try_tick());
  std::stop_source stop;
  std::expected<void, WaitError> result;
  std::jthread waiter([&] { result = ticker.tick(stop.get_token()); });
  clock_->wait_for_waiters(1);
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(error_of(result), WaitError::Stopped);
}

}  // namespace
}  // namespace quarn::runtime
