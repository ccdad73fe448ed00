#include "runtime/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <optional>
#include <random>
#include <stop_token>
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

TEST(Gate, SharedHoldersCoexistExclusiveExcludes) {
  Gate gate;
  auto first = gate.try_lock_shared();
  auto second = gate.lock_shared();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(gate.shared_holders(), 2u);
  EXPECT_FALSE(gate.try_lock());
  first.reset();
  second->release();
  auto exclusive = gate.try_lock();
  ASSERT_TRUE(exclusive);
  EXPECT_TRUE(gate.exclusive_held());
  EXPECT_FALSE(gate.try_lock_shared());
  EXPECT_FALSE(gate.try_lock());
  exclusive.reset();
  EXPECT_TRUE(gate.try_lock_shared());
}

// A waiting exclusive request holds back shared requests that come after it,
// and is granted before them.
TEST(Gate, ExclusiveWaiterBlocksLaterSharedRequests) {
  ManualClock clock;
  Gate gate;
  auto reader = gate.lock_shared();
  ASSERT_TRUE(reader);

  std::latch writer_in(1);
  std::latch writer_release(1);
  std::jthread writer([&] {
    auto guard = gate.lock_until(clock, clock.monotonic_now() + kFar);
    ASSERT_TRUE(guard);
    writer_in.count_down();
    writer_release.wait();
  });
  clock.wait_for_waiters(1);
  EXPECT_FALSE(gate.try_lock_shared());  // queued behind the writer

  std::atomic<bool> late_reader_in = false;
  std::jthread late_reader([&] {
    auto guard = gate.lock_shared_until(clock, clock.monotonic_now() + kFar);
    ASSERT_TRUE(guard);
    late_reader_in = true;
  });
  clock.wait_for_waiters(2);
  EXPECT_EQ(gate.waiting(), 2u);

  reader->release();
  writer_in.wait();
  EXPECT_TRUE(gate.exclusive_held());
  EXPECT_FALSE(late_reader_in);
  EXPECT_EQ(gate.waiting(), 1u);
  writer_release.count_down();
  late_reader.join();
  EXPECT_TRUE(late_reader_in);
}

// An exclusive request that gives up while waiting leaves no trace: the shared
// request queued behind it gets in at once, beside the current holder.
TEST(Gate, WithdrawnRequestLeavesNoTrace) {
  for (const WaitError how : {WaitError::Timeout, WaitError::Stopped}) {
    SCOPED_TRACE(to_string(how));
    ManualClock clock;
    Gate gate;
    auto holder = gate.lock_shared();
    ASSERT_TRUE(holder);

    std::stop_source stop;
    std::expected<Gate::ExclusiveGuard, WaitError> withdrawn = std::unexpected(WaitError::Stopped);
    std::jthread writer([&] { withdrawn = gate.lock_until(clock, clock.monotonic_now() + 10ms, stop.get_token()); });
    clock.wait_for_waiters(1);
    std::jthread late_reader([&] {
      auto guard = gate.lock_shared_until(clock, clock.monotonic_now() + kFar);
      ASSERT_TRUE(guard);
      EXPECT_EQ(gate.shared_holders(), 2u);  // got in while `holder` still holds
    });
    clock.wait_for_waiters(2);

    if (how == WaitError::Timeout) {
      clock.advance(10ms);
    } else {
      stop.request_stop();
    }
    writer.join();
    late_reader.join();
    ASSERT_FALSE(withdrawn);
    EXPECT_EQ(withdrawn.error(), how);
    EXPECT_EQ(gate.waiting(), 0u);
    EXPECT_TRUE(gate.try_lock_shared());  // nothing queued holds it back
    holder->release();
    EXPECT_TRUE(gate.try_lock());
  }
}

TEST(Gate, WithdrawnSharedRequestBehindAWriterLeavesNoTrace) {
  ManualClock clock;
  Gate gate;
  auto writer = gate.lock();
  ASSERT_TRUE(writer);
  std::stop_source stop;
  std::jthread reader([&] {
    EXPECT_EQ(error_of(gate.lock_shared_until(clock, clock.monotonic_now() + kFar, stop.get_token())),
              WaitError::Stopped);
  });
  clock.wait_for_waiters(1);
  stop.request_stop();
  reader.join();
  EXPECT_EQ(gate.waiting(), 0u);
  writer->release();
  EXPECT_EQ(gate.shared_holders(), 0u);
  EXPECT_TRUE(gate.try_lock());
}

// Shared requests queued behind a writer are granted together when it leaves.
TEST(Gate, SharedWaitersBehindAWriterEnterTogether) {
  ManualClock clock;
  Gate gate;
  auto writer = gate.lock();
  ASSERT_TRUE(writer);
  std::latch both_in(2);
  std::latch leave(1);
  std::vector<std::jthread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      auto guard = gate.lock_shared_until(clock, clock.monotonic_now() + kFar);
      ASSERT_TRUE(guard);
      both_in.count_down();
      leave.wait();
    });
  }
  clock.wait_for_waiters(2);
  writer->release();
  both_in.wait();  // would hang if the second reader were held back
  EXPECT_EQ(gate.shared_holders(), 2u);
  leave.count_down();
}

// Readers and writers never overlap under contention.
TEST(Gate, ExclusionUnderContention) {
  Gate gate;
  std::atomic<int> readers = 0;
  std::atomic<int> writers = 0;
  std::atomic<bool> violated = false;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&, t] {
        std::minstd_rand random(t);
        for (int i = 0; i < 300; ++i) {
          if (random() % 4 == 0) {
            auto guard = gate.lock();
            if (++writers != 1 || readers != 0) violated = true;
            --writers;
          } else {
            auto guard = gate.lock_shared();
            ++readers;
            if (writers != 0) violated = true;
            --readers;
          }
        }
      });
    }
  }
  EXPECT_FALSE(violated);
  EXPECT_EQ(gate.shared_holders(), 0u);
  EXPECT_FALSE(gate.exclusive_held());
}

}  // namespace
}  // namespace quarn::runtime
