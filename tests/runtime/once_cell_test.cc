#include "runtime/once_cell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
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

TEST(OnceCell, FirstWriteWins) {
  OnceCell<std::string> cell;
  auto reader = cell.reader();
  EXPECT_EQ(reader.read(), std::nullopt);
  EXPECT_TRUE(cell.write("first"));
  EXPECT_FALSE(cell.write("second"));
  EXPECT_EQ(cell.read(), "first");
  EXPECT_EQ(reader.read(), "first");
  EXPECT_EQ(reader.wait().value(), "first");  // written before the wait: at once
}

TEST(OnceCell, WriteWakesWaitingReaders) {
  ManualClock clock;
  OnceCell<int> cell;
  std::vector<std::expected<int, RecvError>> results(2);
  std::vector<std::jthread> waiters;
  for (auto& result : results) {
    waiters.emplace_back(
        [&clock, &result, reader = cell.reader()]() mutable { result = reader.wait_until(clock, clock.monotonic_now() + 1h); });
  }
  clock.wait_for_waiters(2);
  EXPECT_TRUE(cell.write(42));
  waiters.clear();
  for (const auto& result : results) EXPECT_EQ(result.value(), 42);
}

TEST(OnceCell, DroppedWriterFailsReadersInsteadOfHangingThem) {
  ManualClock clock;
  auto cell = std::make_unique<OnceCell<int>>();
  auto reader = cell->reader();
  std::expected<int, RecvError> result;
  std::jthread waiter([&] { result = reader.wait_until(clock, clock.monotonic_now() + 1h); });
  clock.wait_for_waiters(1);
  cell.reset();
  waiter.join();
  EXPECT_EQ(error_of(result), RecvError::Closed);
  EXPECT_EQ(error_of(reader.wait()), RecvError::Closed);
}

TEST(OnceCell, WrittenValueOutlivesTheCell) {
  auto cell = std::make_unique<OnceCell<int>>();
  auto reader = cell->reader();
  cell->write(1);
  cell.reset();
  EXPECT_EQ(reader.read(), 1);
  EXPECT_EQ(reader.wait().value(), 1);
}

TEST(OnceCell, WaitGivesUpOnStopAndDeadline) {
  ManualClock clock;
  OnceCell<int> cell;
  auto reader = cell.reader();
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(error_of(reader.wait(stop.get_token())), RecvError::Stopped);
  EXPECT_EQ(error_of(reader.wait_until(clock, clock.monotonic_now())), RecvError::Timeout);
}

TEST(OnceCell, ConcurrentWritersExactlyOneWins) {
  OnceCell<int> cell;
  std::atomic<int> wins = 0;
  {
    std::vector<std::jthread> writers;
    for (int i = 0; i < 8; ++i) {
      writers.emplace_back([&, i] {
        if (cell.write(i)) ++wins;
      });
    }
  }
  EXPECT_EQ(wins, 1);
  EXPECT_TRUE(cell.read().has_value());
}

}  // namespace
}  // namespace quarn::runtime
