#include "voreldb/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "base/program_fault.h"
#include "support/error_of.h"
#include "voreldb/rand.h"

namespace voreldb {
namespace {

using namespace std::chrono_literals;
using quarn::base::ManualClock;
using quarn::base::ProgramFault;
using quarn::base::Xoroshiro128PlusPlus;

TEST(SystemClockTicker, FirstTickIsDueAtOnce) {
  auto clock = std::make_shared<ManualClock>();
  SystemClockTicker ticker(clock, 100ms);
  EXPECT_TRUE(ticker.try_tick());
  EXPECT_FALSE(ticker.try_tick());
  EXPECT_EQ(ticker.deadline() - clock->monotonic_now(), 100ms);
}

TEST(SystemClockTicker, TimeBetweenTicksCountsAndMissedTicksAreSkipped) {
  auto clock = std::make_shared<ManualClock>();
  SystemClockTicker ticker(clock, 100ms);
  ASSERT_TRUE(ticker.try_tick());
  // The caller comes back 30 ms after the tick: 70 ms are left.
  clock->advance(30ms);
  EXPECT_EQ(ticker.deadline() - clock->monotonic_now(), 70ms);
  // Falling 250 ms behind gives one tick at once, not a burst.
  clock->advance(320ms);
  EXPECT_TRUE(ticker.try_tick());
  EXPECT_FALSE(ticker.try_tick());
  EXPECT_EQ(ticker.deadline() - clock->monotonic_now(), 100ms);
}

TEST(SystemClockTicker, TickWaitsOnTheClock) {
  auto clock = std::make_shared<ManualClock>();
  SystemClockTicker ticker(clock, 100ms);
  ASSERT_TRUE(ticker.tick());
  bool ticked = false;
  std::jthread waiter([&] { ticked = ticker.tick(); });
  clock->wait_for_waiters(1);
  clock->advance(100ms);
  waiter.join();
  EXPECT_TRUE(ticked);
}

TEST(SystemClockTicker, JitterRange) {
  auto clock = std::make_shared<ManualClock>();
  auto rand = std::make_shared<const DbRand>(1);
  struct Case {
    double jitter;
    std::optional<std::pair<Duration, Duration>> range;
  };
  const Case cases[] = {
      {0.5, std::pair{Duration(50ms), Duration(150ms)}},
      {0.0, std::nullopt},
      {-0.5, std::nullopt},  // lower bound above the upper: plain ticker
      {2.0, std::pair{Duration(0), Duration(300ms)}},
      {-1.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jitter);
    SystemClockTicker ticker(clock, 100ms);
    ticker.with_jitter(rand, c.jitter);
    EXPECT_EQ(ticker.jitter_range(), c.range);
  }
  SystemClockTicker zero(clock, Duration(0));
  zero.with_jitter(rand, 0.5);
  EXPECT_EQ(zero.jitter_range(), std::nullopt);
}

TEST(SystemClockTicker, InvalidJitterIsAProgramFault) {
  auto clock = std::make_shared<ManualClock>();
  auto rand = std::make_shared<const DbRand>(1);
  for (double jitter : {-2.0, std::nan(""), 1e300}) {
    SystemClockTicker ticker(clock, 100ms);
    EXPECT_THROW(ticker.with_jitter(rand, jitter), ProgramFault) << jitter;
  }
}

TEST(SystemClockTicker, JitteredDelaysStayInTheirRange) {
  auto clock = std::make_shared<ManualClock>();
  SystemClockTicker ticker(clock, 100ms);
  ticker.with_jitter(std::make_shared<const DbRand>(9), 0.5);
  ASSERT_TRUE(ticker.try_tick());
  for (int i = 0; i < 200; ++i) {
    const Duration wait = ticker.deadline() - clock->monotonic_now();
    ASSERT_GE(wait, 50ms);
    ASSERT_LT(wait, 150ms);
    clock->advance(wait);
    ASSERT_TRUE(ticker.try_tick());
  }
}

TEST(SampleDuration, MatchesTheWideningMultiplyOracle) {
  // Expected values from an independent Python model of SplitMix64,
  // Xoroshiro128++ and the 128-bit widening multiply.
  auto rng = Xoroshiro128PlusPlus::from_seed(7);
  EXPECT_EQ(sample_duration(rng, 50ms, 150ms), Duration(112995128));
  EXPECT_EQ(sample_duration(rng, 50ms, 150ms), Duration(61975620));
  EXPECT_EQ(sample_duration(rng, 50ms, 150ms), Duration(88830756));
}

TEST(DbRand, ThreadsGetConsecutiveSeedsInOrderOfFirstUse) {
  const DbRand rand(42);
  const std::uint64_t first = rand.rng()->next_u64();
  EXPECT_EQ(first, Xoroshiro128PlusPlus::from_seed(42).next_u64());
  // The same thread keeps its generator.
  auto expected = Xoroshiro128PlusPlus::from_seed(42);
  expected.next_u64();
  EXPECT_EQ(rand.rng()->next_u64(), expected.next_u64());

  std::uint64_t other = 0;
  std::jthread([&] { other = rand.rng()->next_u64(); }).join();
  EXPECT_EQ(other, Xoroshiro128PlusPlus::from_seed(43).next_u64());
}

TEST(DbRand, SecondBorrowOnOneThreadIsAProgramFault) {
  const DbRand rand(1);
  auto borrow = rand.rng();
  EXPECT_THROW((void)rand.rng(), ProgramFault);
}

TEST(GenUlid, TimePartFromTheClockRandomPartFromTheGenerator) {
  const DbRand rand(42);
  const ManualClock epoch;
  const auto ulid = gen_ulid(*rand.rng(), epoch);
  EXPECT_EQ(ulid.timestamp_ms(), 0u);
  // Python model: low = first draw, bits 64..79 = low 16 bits of the second.
  EXPECT_EQ(ulid.to_string(), "000000000094RYH2QPSBQHTF13");

  const ManualClock later(quarn::base::SystemTime{} + 1234567ms);
  EXPECT_EQ(gen_ulid(*rand.rng(), later).timestamp_ms(), 1234567u);

  const ManualClock before_epoch(quarn::base::SystemTime{} - 1ms);
  EXPECT_THROW((void)gen_ulid(*rand.rng(), before_epoch), ProgramFault);
}

TEST(MonotonicClock, RaisesTheLastTickAndNeverGoesBack) {
  auto clock = std::make_shared<ManualClock>(quarn::base::SystemTime{5000ms});
  MonotonicClock mono(clock, 0);
  EXPECT_EQ(mono.now(), 5000);
  EXPECT_EQ(mono.last_tick(), 5000);
  mono.set_last_tick(4000);
  EXPECT_EQ(mono.last_tick(), 5000);
  clock->advance(7ms);
  EXPECT_EQ(mono.now(), 5007);
}

TEST(MonotonicClock, LaggingClockWaitsTwiceTheLagThenSucceeds) {
  auto clock = std::make_shared<ManualClock>(quarn::base::SystemTime{1000ms});
  MonotonicClock mono(clock, 0);
  mono.set_last_tick(1100);
  std::expected<std::int64_t, VorelDBError> result = 0;
  std::thread caller([&] { result = mono.now(); });
  clock->wait_for_waiters(1);
  clock->advance(199ms);
  EXPECT_EQ(clock->waiter_count(), 1u);  // the wait is 200 ms, twice the lag
  clock->advance(1ms);
  caller.join();
  EXPECT_EQ(result, 1200);
  EXPECT_EQ(mono.last_tick(), 1200);
}

TEST(MonotonicClock, ClockStillLaggingAfterTheCappedWaitFails) {
  auto clock = std::make_shared<ManualClock>(quarn::base::SystemTime{1000ms});
  MonotonicClock mono(clock, 31000);
  std::expected<std::int64_t, VorelDBError> result = 0;
  std::thread caller([&] { result = mono.now(); });
  clock->wait_for_waiters(1);
  clock->advance(9999ms);
  EXPECT_EQ(clock->waiter_count(), 1u);  // the wait is capped at 10 s
  clock->advance(1ms);
  caller.join();
  EXPECT_EQ(quarn::testing_support::error_of(result).to_string(),
            "invalid clock tick, must be monotonic. last_tick=`31000`, next_tick=`11000`");
  EXPECT_EQ(mono.last_tick(), 31000);
}

}  // namespace
}  // namespace voreldb
