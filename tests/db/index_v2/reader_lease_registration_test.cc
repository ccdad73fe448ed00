// The reader-lease coordinator as the handle and requests meet it: the
// generations registered at writer open, and a request's lease set.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/logging.h"
#include "db/execution/index_read_leases.h"
#include "db/index_v2/reader_lease/coordinator.h"
#include "db/index_v2/reader_lease/registration.h"
#include "index_v2/record_fixtures.h"
#include "runtime/thread_pool.h"

namespace quarn::db::index_v2::reader_lease {
namespace {

using namespace std::chrono_literals;
using encoding::v1::DataScope;

template <class T>
std::string outcome(const std::expected<T, IndexLeaseError>& result) {
  return result ? "ok" : result.error().to_string();
}

class LoadedGenerationsTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  std::shared_ptr<ProcessLocalIndexLeaseCoordinator> leases_ =
      ProcessLocalIndexLeaseCoordinator::create(ReaderLeaseTiming{30s, 10s, 5s}, clock_);
  const LeaseCredentials holder_{9, 9, 9};
};

// Writer open registers every active generation of the loaded catalog, so
// requests may lease them again after a restart.
TEST_F(LoadedGenerationsTest, ActiveGenerationsAreRegistered) {
  using model::testing::active_record;
  catalog::LoadedV2ScopeCatalog catalog(DataScope::legacy_unscoped(), {});
  ASSERT_TRUE(catalog.insert_active(active_record(model::testing::secondary_definition(), 7)));
  ASSERT_TRUE(catalog.insert_active(active_record(model::testing::vector_definition(), 8)));
  ASSERT_TRUE(catalog.insert_active(active_record(model::testing::text_definition(), 9)));
  std::vector<LeaseGenerationKey> keys;
  for (const auto& handle : catalog.active_handles()) {
    keys.push_back({handle.scope(), handle.index_id(), handle.generation()});
    EXPECT_EQ(outcome(leases_->acquire(keys.back(), holder_)),
              "index generation is not registered with the reader-lease coordinator");
  }
  ASSERT_EQ(keys.size(), 3u);
  ASSERT_TRUE(register_loaded_index_generations(leases_, catalog));
  ASSERT_TRUE(register_loaded_index_generations(leases_, catalog));  // a second open
  for (const auto& key : keys) EXPECT_EQ(outcome(leases_->acquire(key, holder_)), "ok");
  EXPECT_TRUE(register_loaded_index_generations(nullptr, catalog));

  // A generation this process already drains cannot be registered again.
  catalog::LoadedV2ScopeCatalog secondary_only(DataScope::legacy_unscoped(), {});
  ASSERT_TRUE(secondary_only.insert_active(active_record(model::testing::secondary_definition(), 7)));
  const auto handle = *secondary_only.active_handles().begin();
  ASSERT_TRUE(leases_->begin_drain({handle.scope(), handle.index_id(), handle.generation()}, std::nullopt));
  auto refused = register_loaded_index_generations(leases_, secondary_only);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Index lifecycle unavailable for secondary: reader coordination is not installed or unavailable");
}

}  // namespace
}  // namespace quarn::db::index_v2::reader_lease

// ---- A request's lease set against the real coordinator ----

namespace quarn::db::execution {
namespace {

using namespace std::chrono_literals;
using index_v2::catalog::ActiveIndexHandle;
using index_v2::reader_lease::ProcessLocalIndexLeaseCoordinator;
using index_v2::reader_lease::ReaderLeaseTiming;

constexpr std::string_view kUnavailable =
    "Index lifecycle unavailable for secondary: reader coordination is not installed or unavailable";

ActiveIndexHandle handle(std::uint64_t index_id = 7) {
  return index_v2::model::testing::active_secondary_handle(index_id);
}

LeaseGenerationKey key_of(const ActiveIndexHandle& h) { return {h.scope(), h.index_id(), h.generation()}; }

class RequestLeasesOnCoordinatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& h : {first_, second_}) ASSERT_TRUE(coordinator_->register_generation(key_of(h)));
  }
  std::expected<LeaseGenerationKey, QuarnDbError> acquire(const ActiveIndexHandle& h, bool stale = false) {
    return leases_.acquire(coordinator_, {1, 2, 3}, *clock_, h, [stale]() -> std::expected<void, QuarnDbError> {
      if (stale) return std::unexpected(QuarnDbError::stale_index_generation(7, 3, 2));
      return {};
    });
  }
  std::expected<int, QuarnDbError> batch(const LeaseGenerationKey& key) {
    return leases_.run_batch<int>(key, *clock_, pool_, [] { return std::expected<int, QuarnDbError>(42); });
  }
  // True when the generation has no live lease (its drain has begun).
  bool drained(const ActiveIndexHandle& h) {
    auto fence = coordinator_->begin_drain(key_of(h), std::nullopt);
    return fence && coordinator_->check_drained(*fence).value_or(false);
  }

  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  int draws_ = 0;
  std::shared_ptr<ProcessLocalIndexLeaseCoordinator> coordinator_ = ProcessLocalIndexLeaseCoordinator::create(
      ReaderLeaseTiming{30s, 10s, 5s}, clock_, [this] {
        ++draws_;
        return index_v2::model::detail::random_v4_uuid();
      });
  runtime::ThreadPool pool_{"lease-test", 2};
  RequestIndexReadLeases leases_;
  const ActiveIndexHandle first_ = handle(7);
  const ActiveIndexHandle second_ = handle(8);
};

TEST_F(RequestLeasesOnCoordinatorTest, OneLeasePerGenerationReleasedAtTheEnd) {
  auto a = acquire(first_);
  auto b = acquire(first_);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(draws_, 2);  // one lease: its id and its token
  EXPECT_EQ(batch(*a), 42);
  ASSERT_TRUE(leases_.validate_and_release(*clock_));
  EXPECT_TRUE(drained(first_));
}

// Renewal happens at 10 s, not at 9 s: after the drain began, the batch at
// 9 s still runs on the lease's remaining validity, the one at 10 s tries to
// renew and fails closed.
TEST_F(RequestLeasesOnCoordinatorTest, DrainFailsTheFirstBatchThatRenews) {
  auto key = acquire(first_);
  ASSERT_TRUE(key);
  ASSERT_TRUE(coordinator_->begin_drain(*key, std::nullopt));
  clock_->advance(9s);
  base::LogCapture logs;
  EXPECT_EQ(batch(*key), 42);
  EXPECT_TRUE(logs.entries().empty());
  clock_->advance(1s);
  auto failed = batch(*key);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), kUnavailable);
  EXPECT_TRUE(logs.contains(base::LogLevel::warn, "db::execution::interpreter::index_leases",
                            "index reader coordination failed closed [family=secondary, error=index generation is "
                            "draining]"));
  leases_.release_all();
  auto fence = coordinator_->begin_drain(*key, std::nullopt);
  EXPECT_EQ(coordinator_->check_drained(*fence), true);
}

TEST_F(RequestLeasesOnCoordinatorTest, FailedRevalidationLeavesNoLiveLease) {
  auto stale = acquire(first_, true);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().to_string(), "stale index generation: index 7, generation 3, revision 2");
  EXPECT_EQ(leases_.guard_count(), 0u);
  EXPECT_EQ(draws_, 2);  // a lease was taken, and given back
  EXPECT_TRUE(drained(first_));
}

TEST_F(RequestLeasesOnCoordinatorTest, ValidateAndReleaseReportsTheFirstFailureAndReleasesAll) {
  ASSERT_TRUE(acquire(first_));
  ASSERT_TRUE(acquire(second_));
  for (const auto& h : {first_, second_}) ASSERT_TRUE(coordinator_->begin_drain(key_of(h), std::nullopt));
  clock_->advance(10s);  // both due for renewal, which the drains refuse
  base::LogCapture logs;
  auto result = leases_.validate_and_release(*clock_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), kUnavailable);
  EXPECT_EQ(logs.entries().size(), 2u);
  EXPECT_EQ(leases_.guard_count(), 0u);
  for (const auto& h : {first_, second_}) {
    auto fence = coordinator_->begin_drain(key_of(h), std::nullopt);
    EXPECT_EQ(coordinator_->check_drained(*fence), true);
  }
}

}  // namespace
}  // namespace quarn::db::execution
