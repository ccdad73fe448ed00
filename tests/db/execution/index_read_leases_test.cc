// A request's reader leases against a fake coordinator on a manual clock.
#include "db/execution/index_read_leases.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "fake_lease_coordinator.h"
#include "index_v2/record_fixtures.h"
#include "runtime/thread_pool.h"
#include "support/error_of.h"

namespace quarn::db::execution {
namespace {

using namespace std::chrono_literals;
using encoding::v1::DataScope;
using index_v2::catalog::ActiveIndexHandle;
using index_v2::worker::LeaseCredentials;
using testing::FakeCoordinator;
using testing_support::error_of;

constexpr std::string_view kUnavailable =
    "Index lifecycle unavailable for secondary: reader coordination is not installed or unavailable";

ActiveIndexHandle handle(std::uint64_t index_id = 7) {
  return index_v2::model::testing::active_secondary_handle(index_id);
}

class IndexReadLeasesTest : public ::testing::Test {
 protected:
  std::expected<LeaseGenerationKey, QuarnDbError> acquire(const ActiveIndexHandle& h,
                                                          std::shared_ptr<IndexLeaseCoordinator> coordinator) {
    return leases_.acquire(coordinator, credentials_, clock_, h, [&]() -> std::expected<void, QuarnDbError> {
      ++revalidations_;
      if (stale_) return std::unexpected(QuarnDbError::stale_index_generation(7, 3, 2));
      return {};
    });
  }
  std::expected<LeaseGenerationKey, QuarnDbError> acquire(const ActiveIndexHandle& h) {
    return acquire(h, coordinator_);
  }
  std::expected<int, QuarnDbError> batch(const LeaseGenerationKey& key) {
    return leases_.run_batch<int>(key, clock_, pool_, [] { return std::expected<int, QuarnDbError>(42); });
  }

  base::ManualClock clock_;
  runtime::ThreadPool pool_{"lease-test", 2};
  std::shared_ptr<FakeCoordinator> coordinator_ = std::make_shared<FakeCoordinator>(clock_);
  LeaseCredentials credentials_{1, 2, 3};
  RequestIndexReadLeases leases_;
  std::atomic<int> revalidations_ = 0;
  bool stale_ = false;
};

TEST_F(IndexReadLeasesTest, OneAcquirePerGeneration) {
  auto first = acquire(handle());
  auto second = acquire(handle());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(coordinator_->acquires, 1u);
  EXPECT_EQ(revalidations_, 2);  // every request for the generation revalidates

  // Another index (or generation) is another guard.
  ASSERT_TRUE(acquire(handle(8)));
  EXPECT_EQ(coordinator_->acquires, 2u);
  EXPECT_EQ(leases_.guard_count(), 2u);

  // Concurrent first uses of one generation share one acquisition.
  std::vector<std::jthread> steps;
  for (int i = 0; i < 4; ++i) steps.emplace_back([&] { EXPECT_TRUE(acquire(handle(9))); });
  steps.clear();
  EXPECT_EQ(coordinator_->acquires, 3u);
  EXPECT_EQ(leases_.guard_count(), 3u);
}

TEST_F(IndexReadLeasesTest, FailedFirstAcquisitionLeavesNoGuard) {
  struct Case {
    std::string_view name;
    bool coordinator;
    std::optional<std::string> acquire_error;
    bool stale;
    std::optional<std::string> release_error;
    std::string error;
    std::optional<std::string> warning;
    int releases;
  };
  const std::vector<Case> cases = {
      {"no coordinator", false, std::nullopt, false, std::nullopt, std::string(kUnavailable),
       "index generation is not registered with the reader-lease coordinator", 0},
      {"acquire refused", true, "index generation is draining", false, std::nullopt, std::string(kUnavailable),
       "index generation is draining", 0},
      {"stale handle releases the fresh lease", true, std::nullopt, true, std::nullopt,
       "stale index generation: index 7, generation 3, revision 2", std::nullopt, 1},
      {"failed release wins over the stale handle", true, std::nullopt, true, "index reader lease is not current",
       std::string(kUnavailable), "index reader lease is not current", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto coordinator = std::make_shared<FakeCoordinator>(clock_);
    coordinator->acquire_error = c.acquire_error;
    coordinator->release_error = c.release_error;
    stale_ = c.stale;
    base::LogCapture capture;
    EXPECT_EQ(error_of(acquire(handle(), c.coordinator ? coordinator : nullptr)).to_string(), c.error);
    EXPECT_EQ(leases_.guard_count(), 0u);
    EXPECT_EQ(coordinator->releases, c.releases);
    if (c.warning) {
      EXPECT_TRUE(capture.contains(spdlog::level::warn, "db::execution::interpreter::index_leases",
                                   "index reader coordination failed closed [family=secondary, error=" + *c.warning));
    }
  }
  // A later use acquires afresh.
  stale_ = false;
  EXPECT_TRUE(acquire(handle()));
  EXPECT_EQ(leases_.guard_count(), 1u);
}

TEST_F(IndexReadLeasesTest, BatchesRenewAfterTheIntervalAndRetryAFailedRenewal) {
  const auto key = *acquire(handle());
  EXPECT_EQ(*batch(key), 42);
  clock_.advance(9s);
  EXPECT_EQ(*batch(key), 42);
  EXPECT_EQ(coordinator_->renews, 0);
  clock_.advance(1s);  // 10 s since the acquisition
  EXPECT_EQ(*batch(key), 42);
  EXPECT_EQ(coordinator_->renews, 1);

  clock_.advance(10s);
  coordinator_->failing_renews = 1;
  EXPECT_EQ(error_of(batch(key)).to_string(), kUnavailable);
  EXPECT_EQ(leases_.guard_count(), 1u);  // the guard stays
  EXPECT_EQ(*batch(key), 42);            // and the next batch renews again
  EXPECT_EQ(coordinator_->renews, 3);

  LeaseGenerationKey unknown = key;
  unknown.generation = index_v2::model::IndexGenerationId(99);
  EXPECT_EQ(error_of(batch(unknown)).to_string(),
            "Storage invariant violated: physical index batch has no request-owned reader lease");
}

TEST_F(IndexReadLeasesTest, SlowReadTimesOutWhileItsJobEndsOnItsOwn) {
  const auto key = *acquire(handle());
  auto release = std::make_shared<std::latch>(1);
  std::optional<std::expected<int, QuarnDbError>> result;
  std::jthread step([&] {
    result.emplace(leases_.run_batch<int>(key, clock_, pool_, [release] {
      release->wait();
      return std::expected<int, QuarnDbError>(1);
    }));
  });
  clock_.wait_for_waiters(1);
  clock_.advance(10s);
  step.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(error_of(*result).to_string(),
            "Query error: physical index read batch exceeded its monotonic timeout");
  release->count_down();
}

TEST_F(IndexReadLeasesTest, EndOfRequestChecksAndReleasesEveryLease) {
  // A lease that lapsed at the end fails the request; every lease is still
  // released.
  ASSERT_TRUE(acquire(handle(7)));
  ASSERT_TRUE(acquire(handle(8)));
  clock_.advance(31s);
  EXPECT_EQ(error_of(leases_.validate_and_release(clock_)).to_string(), kUnavailable);
  EXPECT_EQ(coordinator_->releases, 2);
  EXPECT_EQ(leases_.guard_count(), 0u);

  // A failed release fails a successful end, but only logs at a failed end.
  ASSERT_TRUE(acquire(handle(7)));
  coordinator_->release_error = "index reader lease credentials do not match";
  EXPECT_EQ(error_of(leases_.validate_and_release(clock_)).to_string(), kUnavailable);
  ASSERT_TRUE(acquire(handle(7)));
  base::LogCapture capture;
  leases_.release_all();
  EXPECT_EQ(leases_.guard_count(), 0u);
  EXPECT_TRUE(capture.contains(spdlog::level::warn, "db::execution::interpreter::index_leases",
                               "index reader lease credentials do not match"));
  leases_.release_all();  // nothing left to release
  EXPECT_EQ(coordinator_->releases, 4);

  // A lease still covering 5 s passes.
  coordinator_->release_error.reset();
  ASSERT_TRUE(acquire(handle(7)));
  clock_.advance(9s);
  EXPECT_TRUE(leases_.validate_and_release(clock_));
}

}  // namespace
}  // namespace quarn::db::execution
