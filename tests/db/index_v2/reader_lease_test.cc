// The in-process reader-lease coordinator on a manual clock.
#include "db/index_v2/reader_lease/coordinator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/xoroshiro.h"
#include "support/error_of.h"

namespace quarn::db::index_v2::reader_lease {
namespace {

using namespace std::chrono_literals;
using encoding::v1::DataScope;
using Kind = IndexLeaseError::Kind;
using testing_support::error_of;

const ReaderLeaseTiming kTiming{30s, 10s, 5s};

LeaseGenerationKey key_of(std::uint64_t index, std::uint64_t generation = 1) {
  return {DataScope::legacy_unscoped(), model::IndexId(index), model::IndexGenerationId(generation)};
}

// "ok" or the error's text.
template <class T>
std::string outcome(const std::expected<T, IndexLeaseError>& result) {
  return result ? "ok" : result.error().to_string();
}

class ReaderLeaseTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  std::shared_ptr<ProcessLocalIndexLeaseCoordinator> leases_ =
      ProcessLocalIndexLeaseCoordinator::create(kTiming, clock_);
  const LeaseGenerationKey key_ = key_of(7);
  const LeaseCredentials holder_{9, 9, 9};

  IndexReaderLease acquired() {
    auto lease = leases_->acquire(key_, holder_);
    if (!lease) ADD_FAILURE() << lease.error().to_string();
    return lease.value_or(IndexReaderLease{key_of(0), {}, {}, 0, {}});
  }
  DrainFence drained() {
    auto fence = leases_->begin_drain(key_, std::nullopt);
    if (!fence) ADD_FAILURE() << fence.error().to_string();
    return fence.value_or(DrainFence{key_of(0), 0});
  }
};

TEST_F(ReaderLeaseTest, ErrorTextsFollowTheirKinds) {
  const std::vector<std::pair<IndexLeaseError, std::string>> cases = {
      {IndexLeaseError::invalid_timing("ttl is zero"), "invalid reader-lease timing: ttl is zero"},
      {IndexLeaseError::nil_uuid("reader lease token"), "reader lease token must be a non-nil UUID"},
      {IndexLeaseError(Kind::MinimumValidityOverflow), "reader-lease minimum-validity duration overflowed"},
      {IndexLeaseError(Kind::ActiveLeasesRemain), "index generation still has active reader leases"},
      {IndexLeaseError(Kind::EpochExhausted), "index reader-lease generation epoch exhausted"},
      {IndexLeaseError(Kind::ExpiryOverflow), "index reader lease expiry overflowed the backend clock"},
      {IndexLeaseError::coordinator_failure("down"), "index reader-lease coordinator failure: down"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
  EXPECT_EQ(static_cast<int>(Kind::CoordinatorFailure), 14);
  EXPECT_EQ(static_cast<int>(Kind::StaleDrainFence), 9);
}

TEST_F(ReaderLeaseTest, RegistrationGatesLeases) {
  EXPECT_EQ(outcome(leases_->acquire(key_, holder_)),
            "index generation is not registered with the reader-lease coordinator");
  ASSERT_EQ(outcome(leases_->register_generation(key_)), "ok");
  ASSERT_EQ(outcome(leases_->register_generation(key_)), "ok");
  const IndexReaderLease lease = acquired();
  EXPECT_EQ(lease.key, key_);
  EXPECT_EQ(lease.credentials, holder_);
  EXPECT_EQ(lease.epoch, 0u);
  EXPECT_EQ(lease.lease_id.version(), 4);
  EXPECT_EQ(lease.token.version(), 4);
  EXPECT_NE(lease.lease_id, lease.token);

  const DrainFence fence = drained();
  EXPECT_EQ(fence.epoch, 1u);
  EXPECT_EQ(outcome(leases_->register_generation(key_)), "index generation is draining");
  EXPECT_EQ(outcome(leases_->acquire(key_, holder_)), "index generation is draining");
  ASSERT_EQ(outcome(leases_->release(lease)), "ok");
  ASSERT_EQ(outcome(leases_->finish_drain(fence)), "ok");
  EXPECT_EQ(outcome(leases_->register_generation(key_)), "index generation is closed");
  EXPECT_EQ(outcome(leases_->acquire(key_, holder_)), "index generation is closed");
  EXPECT_EQ(outcome(leases_->validate_for(lease, 0s)), "index generation is closed");
  EXPECT_EQ(outcome(leases_->renew(lease)), "index generation is closed");
}

TEST_F(ReaderLeaseTest, ExpiryIsInclusiveAndValidityMayEndExactlyAtIt) {
  ASSERT_TRUE(leases_->register_generation(key_));
  const IndexReaderLease lease = acquired();
  EXPECT_EQ(outcome(leases_->validate_for(lease, 30s)), "ok");
  EXPECT_EQ(outcome(leases_->validate_for(lease, 30s + 1ns)),
            "index reader lease cannot cover the requested minimum validity");
  clock_->advance(20s);
  EXPECT_EQ(outcome(leases_->validate_for(lease, 10s)), "ok");

  // Renewal moves the expiry to now plus the time to live.
  auto renewed = leases_->renew(lease);
  ASSERT_TRUE(renewed);
  EXPECT_EQ(*renewed, clock_->monotonic_now() + 30s);
  clock_->advance(30s);  // expiry == now: purged
  EXPECT_EQ(outcome(leases_->validate_for(lease, 0s)), "index reader lease is not current");
  EXPECT_EQ(outcome(leases_->renew(lease)), "index reader lease is not current");
  EXPECT_EQ(outcome(leases_->release(lease)), "ok");
}

TEST_F(ReaderLeaseTest, CredentialsAreCheckedOnEveryField) {
  ASSERT_TRUE(leases_->register_generation(key_));
  const IndexReaderLease lease = acquired();
  IndexReaderLease wrong_token = lease;
  wrong_token.token = base::Uuid::from_u64_pair(1, 2);
  IndexReaderLease other_holder = lease;
  other_holder.credentials[0] ^= 1;
  IndexReaderLease other_epoch = lease;
  other_epoch.epoch = 5;
  IndexReaderLease never_issued = lease;
  never_issued.lease_id = base::Uuid::from_u64_pair(3, 4);

  const std::string mismatch = "index reader lease credentials do not match";
  EXPECT_EQ(outcome(leases_->release(wrong_token)), mismatch);
  EXPECT_EQ(outcome(leases_->release(other_holder)), mismatch);
  EXPECT_EQ(outcome(leases_->renew(wrong_token)), mismatch);
  EXPECT_EQ(outcome(leases_->validate_for(other_holder, 0s)), mismatch);
  EXPECT_EQ(outcome(leases_->renew(other_epoch)), "index reader lease is not current");
  EXPECT_EQ(outcome(leases_->renew(never_issued)), "index reader lease is not current");
  EXPECT_EQ(outcome(leases_->validate_for(never_issued, 0s)), "index reader lease is not current");
  // Release is idempotent for anything no longer live.
  EXPECT_EQ(outcome(leases_->release(never_issued)), "ok");
  EXPECT_EQ(outcome(leases_->release(lease)), "ok");
  EXPECT_EQ(outcome(leases_->release(lease)), "ok");
  IndexReaderLease unregistered = lease;
  unregistered.key = key_of(99);
  EXPECT_EQ(outcome(leases_->release(unregistered)), "ok");
}

TEST_F(ReaderLeaseTest, DrainStopsRenewalButNotValidation) {
  ASSERT_TRUE(leases_->register_generation(key_));
  const IndexReaderLease lease = acquired();
  const DrainFence fence = drained();
  EXPECT_EQ(outcome(leases_->renew(lease)), "index generation is draining");
  EXPECT_EQ(outcome(leases_->validate_for(lease, 15s)), "ok");
  EXPECT_EQ(leases_->check_drained(fence), false);
  EXPECT_EQ(outcome(leases_->finish_drain(fence)), "index generation still has active reader leases");
  clock_->advance(30s);  // the lease runs out
  EXPECT_EQ(outcome(leases_->validate_for(lease, 0s)), "index reader lease is not current");
  EXPECT_EQ(leases_->check_drained(fence), true);
  EXPECT_EQ(outcome(leases_->finish_drain(fence)), "ok");
}

TEST_F(ReaderLeaseTest, FencesMustMatchTheGenerationsDrain) {
  const std::string stale = "index reader drain fence is stale";
  ASSERT_TRUE(leases_->register_generation(key_));
  const DrainFence never_begun{key_, 1};
  // Any fence on an open generation is stale.
  EXPECT_EQ(outcome(leases_->begin_drain(key_, never_begun)), stale);
  EXPECT_EQ(outcome(leases_->check_drained(never_begun)), stale);
  EXPECT_EQ(outcome(leases_->finish_drain(never_begun)), stale);
  EXPECT_EQ(outcome(leases_->begin_drain(key_of(8), std::nullopt)),
            "index generation is not registered with the reader-lease coordinator");

  const IndexReaderLease lease = acquired();
  const DrainFence fence = drained();
  EXPECT_EQ(leases_->begin_drain(key_, std::nullopt), fence);
  EXPECT_EQ(leases_->begin_drain(key_, fence), fence);
  const DrainFence other_epoch{key_, 2};
  for (int closed = 0; closed < 2; ++closed) {
    SCOPED_TRACE(closed ? "closed" : "draining");
    EXPECT_EQ(outcome(leases_->begin_drain(key_, other_epoch)), stale);
    EXPECT_EQ(outcome(leases_->check_drained(other_epoch)), stale);
    EXPECT_EQ(outcome(leases_->finish_drain(other_epoch)), stale);
    if (!closed) {
      ASSERT_TRUE(leases_->release(lease));
      EXPECT_EQ(leases_->check_drained(fence), true);
      ASSERT_EQ(outcome(leases_->finish_drain(fence)), "ok");
    }
  }
  // Closed stays closed, and the fence keeps answering.
  EXPECT_EQ(outcome(leases_->finish_drain(fence)), "ok");
  EXPECT_EQ(leases_->check_drained(fence), true);
  EXPECT_EQ(leases_->begin_drain(key_, std::nullopt), fence);
  EXPECT_EQ(outcome(leases_->release(lease)), "ok");
}

TEST_F(ReaderLeaseTest, IdDrawsAreBoundedAndNeverNil) {
  // A generator seeded afresh for every draw repeats one id forever.
  int draws = 0;
  auto repeating = [&draws] {
    ++draws;
    auto rng = base::Xoroshiro128PlusPlus::from_seed(42);
    return base::Uuid::v4(rng);
  };
  auto leases = ProcessLocalIndexLeaseCoordinator::create(kTiming, clock_, repeating);
  ASSERT_TRUE(leases->register_generation(key_));
  ASSERT_TRUE(leases->acquire(key_, holder_));
  EXPECT_EQ(draws, 2);  // its id and its token
  EXPECT_EQ(outcome(leases->acquire(key_, holder_)), "index reader lease identifier allocation exhausted");
  EXPECT_EQ(draws, 2 + 32);
  // Another generation has its own table.
  ASSERT_TRUE(leases->register_generation(key_of(8)));
  EXPECT_EQ(outcome(leases->acquire(key_of(8), holder_)), "ok");

  const std::vector<std::pair<std::vector<base::Uuid>, std::string>> nil_cases = {
      {{base::Uuid{}, base::Uuid::from_u64_pair(1, 1)}, "reader lease ID must be a non-nil UUID"},
      {{base::Uuid::from_u64_pair(1, 1), base::Uuid{}}, "reader lease token must be a non-nil UUID"},
  };
  for (const auto& [ids, text] : nil_cases) {
    std::size_t next = 0;
    auto scripted = ProcessLocalIndexLeaseCoordinator::create(kTiming, clock_, [&ids, &next] { return ids[next++]; });
    ASSERT_TRUE(scripted->register_generation(key_));
    EXPECT_EQ(outcome(scripted->acquire(key_, holder_)), text);
    auto fence = scripted->begin_drain(key_, std::nullopt);
    EXPECT_EQ(scripted->check_drained(*fence), true);  // nothing was stored
  }
}

TEST_F(ReaderLeaseTest, ClockOverflowIsAnError) {
  const std::string overflow = "index reader lease expiry overflowed the backend clock";
  auto endless = ProcessLocalIndexLeaseCoordinator::create(
      ReaderLeaseTiming{base::Duration::max(), 10s, 5s}, clock_);
  ASSERT_TRUE(endless->register_generation(key_));
  clock_->advance(1s);
  EXPECT_EQ(outcome(endless->acquire(key_, holder_)), overflow);

  ASSERT_TRUE(leases_->register_generation(key_));
  const IndexReaderLease lease = acquired();
  EXPECT_EQ(outcome(leases_->validate_for(lease, base::Duration::max())), overflow);

  // Seconds too long for the clock saturate instead of wrapping around.
  auto huge = ProcessLocalIndexLeaseCoordinator::create(std::chrono::seconds::max(), 10s, 5s);
  EXPECT_EQ(huge->timing().lease_ttl, base::Duration::max());
  ASSERT_TRUE(huge->register_generation(key_));
  EXPECT_EQ(outcome(huge->acquire(key_, holder_)), overflow);
}

// Holders acquire, renew, validate and release while the worker drains:
// the drain closes only once no lease remains, and nothing is leased after.
TEST_F(ReaderLeaseTest, DrainRacingSixteenHolders) {
  ASSERT_TRUE(leases_->register_generation(key_));
  std::atomic<int> held = 0;
  std::atomic<int> granted = 0;
  std::atomic<bool> closed_seen = false;
  std::vector<std::jthread> holders;
  for (int i = 0; i < 16; ++i) {
    holders.emplace_back([&, i] {
      LeaseCredentials holder{};
      holder[0] = static_cast<std::uint8_t>(i);
      for (;;) {
        auto lease = leases_->acquire(key_, holder);
        if (!lease) {
          const Kind kind = lease.error().kind();
          EXPECT_TRUE(kind == Kind::GenerationDraining || kind == Kind::GenerationClosed) << lease.error().to_string();
          return;
        }
        ++held;
        ++granted;
        EXPECT_FALSE(closed_seen.load());
        const bool renewed = leases_->renew(*lease).has_value();
        EXPECT_TRUE(leases_->validate_for(*lease, 5s).has_value());
        --held;
        EXPECT_TRUE(leases_->release(*lease).has_value());
        if (!renewed) return;
      }
    });
  }
  while (granted.load() < 64) std::this_thread::yield();
  const DrainFence fence = drained();
  for (;;) {
    auto finished = leases_->finish_drain(fence);
    if (finished) {
      closed_seen = true;
      EXPECT_EQ(held.load(), 0);
      break;
    }
    ASSERT_EQ(finished.error().kind(), Kind::ActiveLeasesRemain);
    std::this_thread::yield();
  }
  holders.clear();
  EXPECT_EQ(leases_->check_drained(fence), true);
}

}  // namespace
}  // namespace quarn::db::index_v2::reader_lease
