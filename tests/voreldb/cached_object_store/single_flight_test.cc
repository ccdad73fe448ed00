#include "voreldb/cached_object_store/single_flight.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/error_of.h"

namespace voreldb {
namespace {

using quarn::testing_support::error_of;
using Flights = SingleFlight<std::string, int>;
using Result = std::expected<int, std::string>;

// A door the fetching caller waits behind until the test opens it.
class Door {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

void wait_for_callers(const Flights& flights, const std::string& key, std::size_t count) {
  while (flights.callers(key) < count) std::this_thread::yield();
}

std::string stopped() { return "stopped"; }

TEST(SingleFlightTest, ConcurrentCallersShareOneFetch) {
  Flights flights;
  Door door;
  std::atomic<int> fetches{0};
  auto fetch = [&]() -> Result {
    ++fetches;
    door.pass();
    return 42;
  };
  Result first, second;
  std::jthread a([&] { first = flights.call("k", fetch, {}, stopped); });
  wait_for_callers(flights, "k", 1);
  std::jthread b([&] { second = flights.call("k", fetch, {}, stopped); });
  wait_for_callers(flights, "k", 2);
  door.open();
  a.join();
  b.join();
  EXPECT_EQ(fetches.load(), 1);
  EXPECT_EQ(first, Result(42));
  EXPECT_EQ(second, Result(42));
  EXPECT_EQ(flights.in_flight_count(), 0u);
  // The flight is gone: a new call fetches again.
  EXPECT_EQ(flights.call("k", fetch, {}, stopped), Result(42));
  EXPECT_EQ(fetches.load(), 2);
}

TEST(SingleFlightTest, FailureReachesOnlyItsCallerAndTheWaiterFetchesItself) {
  Flights flights;
  Door door;
  std::atomic<int> fetches{0};
  Result first, second;
  std::jthread a([&] {
    first = flights.call("k", [&]() -> Result {
      ++fetches;
      door.pass();
      return std::unexpected("boom");
    }, {}, stopped);
  });
  wait_for_callers(flights, "k", 1);
  std::jthread b([&] {
    second = flights.call("k", [&]() -> Result {
      ++fetches;
      return 7;
    }, {}, stopped);
  });
  wait_for_callers(flights, "k", 2);
  door.open();
  a.join();
  b.join();
  EXPECT_EQ(error_of(first), "boom");
  EXPECT_EQ(second, Result(7));
  EXPECT_EQ(fetches.load(), 2);
  EXPECT_EQ(flights.in_flight_count(), 0u);
}

TEST(SingleFlightTest, DifferentKeysDoNotWait) {
  Flights flights;
  Door door;
  Result first;
  std::jthread a([&] {
    first = flights.call("a", [&]() -> Result {
      door.pass();
      return 1;
    }, {}, stopped);
  });
  wait_for_callers(flights, "a", 1);
  // Runs to the end while "a" is still fetching.
  EXPECT_EQ(flights.call("b", []() -> Result { return 2; }, {}, stopped), Result(2));
  door.open();
  a.join();
  EXPECT_EQ(first, Result(1));
}

TEST(SingleFlightTest, StoppedWaiterLeavesAndTheEntryIsRemoved) {
  Flights flights;
  Door door;
  std::stop_source stop;
  Result first, second;
  std::jthread a([&] {
    first = flights.call("k", [&]() -> Result {
      door.pass();
      return 5;
    }, {}, stopped);
  });
  wait_for_callers(flights, "k", 1);
  std::jthread b([&] { second = flights.call("k", []() -> Result { return 6; }, stop.get_token(), stopped); });
  wait_for_callers(flights, "k", 2);
  stop.request_stop();
  b.join();
  EXPECT_EQ(error_of(second), "stopped");
  EXPECT_EQ(flights.callers("k"), 1u);
  door.open();
  a.join();
  EXPECT_EQ(first, Result(5));
  EXPECT_EQ(flights.in_flight_count(), 0u);
}

}  // namespace
}  // namespace voreldb
