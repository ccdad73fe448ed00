#include "base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include "base/program_fault.h"

namespace quarn::base {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, AdvanceMovesBothTimeLines) {
  ManualClock clock(SystemTime{} + 5s);
  EXPECT_EQ(clock.now(), SystemTime{} + 5s);
  const Instant start = clock.monotonic_now();
  clock.advance(250ms);
  EXPECT_EQ(clock.now(), SystemTime{} + 5250ms);
  EXPECT_EQ(clock.monotonic_now() - start, 250ms);
}

TEST(ManualClock, SleepEndsOnlyWhenTheDeadlineIsReached) {
  ManualClock clock;
  std::atomic<bool> woke = false;
  std::jthread sleeper([&] {
    EXPECT_TRUE(clock.sleep_for(100ms));
    woke = true;
  });
  clock.wait_for_waiters(1);
  clock.advance(99ms);
  // The sleeper parks again for the remaining millisecond.
  clock.wait_for_waiters(1);
  EXPECT_FALSE(woke);
  clock.advance(1ms);
  sleeper.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.waiter_count(), 0u);
}

TEST(ManualClock, StopRequestEndsASleep) {
  ManualClock clock;
  std::stop_source stop;
  bool result = true;
  std::jthread sleeper([&] { result = clock.sleep_for(1h, stop.get_token()); });
  clock.wait_for_waiters(1);
  stop.request_stop();
  sleeper.join();
  EXPECT_FALSE(result);
}

// A thread that never reaches its wait fails the test after a bound of real
// time instead of hanging it.
TEST(ManualClock, WaitingForWaitersIsBounded) {
  ManualClock clock;
  try {
    clock.wait_for_waiters(1, 20ms);
    ADD_FAILURE() << "returned without a parked thread";
  } catch (const ProgramFault& fault) {
    EXPECT_STREQ(fault.what(), "ManualClock: waited 20 ms of real time for 1 parked thread(s), 0 parked");
  }
  // Enough waiters already parked: no wait at all.
  std::stop_source stop;
  std::jthread sleeper([&] { clock.sleep_for(1h, stop.get_token()); });
  clock.wait_for_waiters(1);
  clock.wait_for_waiters(1, Duration::zero());
  stop.request_stop();
}

TEST(ManualClock, PastDeadlineDoesNotPark) {
  ManualClock clock;
  clock.advance(1s);
  EXPECT_TRUE(clock.sleep_until(Instant{} + 500ms));
  EXPECT_EQ(clock.waiter_count(), 0u);
}

TEST(MonotonicClock, FollowsTheSteadyClockFromItsAnchor) {
  const auto wall_before = std::chrono::system_clock::now();
  const MonotonicClock clock;
  const auto wall_after = std::chrono::system_clock::now();
  // Anchored once at the wall time of its creation...
  EXPECT_GE(clock.initial_ts(), std::chrono::time_point_cast<Duration>(wall_before));
  EXPECT_LE(clock.initial_ts(), std::chrono::time_point_cast<Duration>(wall_after));
  // ...then moving by exactly what the steady clock moved, read around it.
  const auto steady_before = std::chrono::steady_clock::now();
  const SystemTime now = clock.now();
  const Instant instant = clock.monotonic_now();
  const auto steady_after = std::chrono::steady_clock::now();
  EXPECT_GE(now - clock.initial_ts(), steady_before - clock.initial_instant());
  EXPECT_LE(now - clock.initial_ts(), steady_after - clock.initial_instant());
  EXPECT_GE(instant, steady_before);
  EXPECT_LE(instant, steady_after);
}

TEST(Waker, WakeBeforeParkIsNotLost) {
  auto waker = Waker::create();
  waker->wake();
  waker->park();  // returns at once: the permit was stored
  EXPECT_FALSE(waker->park_until(std::chrono::steady_clock::now()));
}

}  // namespace
}  // namespace quarn::base
