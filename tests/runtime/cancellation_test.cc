#include "runtime/cancellation.h"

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

TEST(CancellationToken, CopiesShareOneFlag) {
  CancellationToken token;
  const CancellationToken copy = token;
  EXPECT_FALSE(copy.is_cancelled());
  copy.cancel();
  copy.cancel();  // idempotent
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(token.stop_token().stop_requested());
  EXPECT_TRUE(token.wait());  // already cancelled: at once
}

TEST(CancellationToken, CancelWakesEveryWaiter) {
  ManualClock clock;
  CancellationToken token;
  std::vector<std::expected<void, WaitError>> results(3);
  std::vector<std::jthread> waiters;
  for (auto& result : results) {
    waiters.emplace_back([&, token] { result = token.wait_until(clock, clock.monotonic_now() + 1h); });
  }
  clock.wait_for_waiters(3);
  token.cancel();
  waiters.clear();
  for (const auto& result : results) EXPECT_TRUE(result);
}

TEST(CancellationToken, WaitGivesUpOnStopOrDeadline) {
  ManualClock clock;
  CancellationToken token;
  std::stop_source stop;
  std::expected<void, WaitError> stopped, timed_out;
  std::jthread first([&] { stopped = token.wait_until(clock, clock.monotonic_now() + 1h, stop.get_token()); });
  std::jthread second([&] { timed_out = token.wait_until(clock, clock.monotonic_now() + 10ms); });
  clock.wait_for_waiters(2);
  stop.request_stop();
  first.join();
  clock.advance(10ms);
  second.join();
  EXPECT_EQ(error_of(stopped), WaitError::Stopped);
  EXPECT_EQ(error_of(timed_out), WaitError::Timeout);
  EXPECT_FALSE(token.is_cancelled());
}

}  // namespace
}  // namespace quarn::runtime
