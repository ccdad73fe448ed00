// The per-scope gates of write transactions and index steps.
#include "db/index_v2/worker/scope_gates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "support/error_of.h"

namespace quarn::db::index_v2::worker {
namespace {

using encoding::v1::DataScope;
using encoding::v1::TenantId;
using quarn::testing_support::error_of;

DataScope tenant(std::uint64_t low) { return DataScope::tenant(TenantId{.high = 7, .low = low}); }

class IndexScopeGatesTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  IndexScopeGates gates_{clock_};
};

TEST_F(IndexScopeGatesTest, WriteTransactionsOfOneScopeShareTheGate) {
  std::optional<IndexScopeMutationPermit> first(*gates_.mutation_permit(tenant(1)));
  auto second = gates_.mutation_permit(tenant(1));
  ASSERT_TRUE(second);
  EXPECT_EQ(first->gate(), second->gate());
  EXPECT_EQ(first->gate()->shared_holders(), 2u);
  EXPECT_EQ(gates_.gate(tenant(1)), first->gate());
  EXPECT_NE(gates_.gate(tenant(2)), first->gate());

  // Dropping a permit gives its slot back.
  auto gate = first->gate();
  first.reset();
  EXPECT_EQ(gate->shared_holders(), 1u);
}

// An exclusive request waits for both open write transactions; a write begun
// after the request waits until the index step drops its permit, while other
// scopes go on untouched.
TEST_F(IndexScopeGatesTest, ExclusivePermitWaitsForHoldersAndHoldsBackLaterWrites) {
  const DataScope scope = tenant(1);
  std::optional<IndexScopeMutationPermit> write_a(*gates_.mutation_permit(scope));
  std::optional<IndexScopeMutationPermit> write_b(*gates_.mutation_permit(scope));
  auto gate = gates_.gate(scope);

  std::atomic<bool> step_granted = false;
  std::latch step_in(1);
  std::latch step_release(1);
  std::jthread step([&] {
    auto permit = gates_.exclusive_permit(scope);
    step_granted = permit.has_value();
    step_in.count_down();
    step_release.wait();
  });
  clock_->wait_for_waiters(1);

  std::atomic<bool> late_write_granted = false;
  std::jthread late_write([&] {
    auto permit = gates_.mutation_permit(scope);
    ASSERT_TRUE(permit);
    late_write_granted = true;
  });
  clock_->wait_for_waiters(2);
  EXPECT_EQ(gate->waiting(), 2u);

  // Other tenants and the unscoped space are granted at once.
  for (const DataScope& other : {tenant(2), DataScope::legacy_unscoped()}) {
    EXPECT_TRUE(gates_.exclusive_permit(other));
    EXPECT_TRUE(gates_.mutation_permit(other));
  }

  write_a.reset();
  EXPECT_FALSE(step_granted);
  EXPECT_EQ(gate->waiting(), 2u);
  write_b.reset();
  step_in.wait();
  EXPECT_TRUE(step_granted);
  EXPECT_TRUE(gate->exclusive_held());
  EXPECT_FALSE(late_write_granted);
  EXPECT_EQ(gate->waiting(), 1u);
  step_release.count_down();
  late_write.join();
  EXPECT_TRUE(late_write_granted);
}

TEST_F(IndexScopeGatesTest, StoppedWaitLeavesTheQueue) {
  const DataScope scope = tenant(1);
  auto write = gates_.mutation_permit(scope);
  ASSERT_TRUE(write);

  std::stop_source stop;
  std::optional<std::expected<IndexScopeExclusivePermit, runtime::WaitError>> step_result;
  std::jthread step([&] { step_result.emplace(gates_.exclusive_permit(scope, stop.get_token())); });
  clock_->wait_for_waiters(1);
  stop.request_stop();
  step.join();
  ASSERT_TRUE(step_result);
  EXPECT_EQ(error_of(*step_result), runtime::WaitError::Stopped);

  // With the exclusive request gone, a new write is granted next to the open one.
  EXPECT_EQ(write->gate()->waiting(), 0u);
  auto second = gates_.mutation_permit(scope);
  EXPECT_TRUE(second);
}

TEST_F(IndexScopeGatesTest, MissPrunesEveryDeadEntry) {
  auto gate_1 = gates_.gate(tenant(1));
  auto refresh_1 = gates_.catalog_refresh_gate(tenant(1));
  {
    auto permit_2 = gates_.mutation_permit(tenant(2));
    auto permit_3 = gates_.exclusive_permit(DataScope::legacy_unscoped());
    auto refresh_2 = gates_.catalog_refresh_permit(tenant(2));
    ASSERT_TRUE(permit_2 && permit_3 && refresh_2);
    EXPECT_EQ(gates_.gate_entries(), 3u);
    EXPECT_EQ(gates_.catalog_refresh_gate_entries(), 2u);
  }
  // Dead entries stay until a look-up misses.
  EXPECT_EQ(gates_.gate_entries(), 3u);
  EXPECT_EQ(gates_.gate(tenant(1)), gate_1);  // a hit prunes nothing
  EXPECT_EQ(gates_.gate_entries(), 3u);

  std::weak_ptr<runtime::Gate> old_4;
  {
    auto gate_4 = gates_.gate(tenant(4));  // a miss: both dead entries go
    old_4 = gate_4;
    EXPECT_EQ(gates_.gate_entries(), 2u);
  }
  // After every holder is gone, the next request gets a fresh gate and the
  // dead entry of its own scope is replaced.
  EXPECT_TRUE(old_4.expired());
  auto again_4 = gates_.gate(tenant(4));
  EXPECT_EQ(again_4->shared_holders(), 0u);
  EXPECT_EQ(gates_.gate_entries(), 2u);

  // The refresh map is pruned on its own misses only.
  EXPECT_EQ(gates_.catalog_refresh_gate_entries(), 2u);
  auto refresh_5 = gates_.catalog_refresh_gate(tenant(5));
  EXPECT_EQ(gates_.catalog_refresh_gate_entries(), 2u);
  EXPECT_EQ(gates_.catalog_refresh_gate(tenant(1)), refresh_1);
}

TEST_F(IndexScopeGatesTest, CatalogRefreshesOfOneScopeRunOneAfterTheOther) {
  std::optional<CatalogRefreshPermit> refresh_1(*gates_.catalog_refresh_permit(tenant(1)));
  auto refresh_2 = gates_.catalog_refresh_permit(tenant(2));  // another scope: in parallel
  ASSERT_TRUE(refresh_2);

  // The refresh gate is apart from the scope gate.
  auto write = gates_.mutation_permit(tenant(1));
  auto step_elsewhere = gates_.exclusive_permit(tenant(2));
  ASSERT_TRUE(write && step_elsewhere);

  std::atomic<bool> second_granted = false;
  std::jthread second([&] {
    auto permit = gates_.catalog_refresh_permit(tenant(1));
    ASSERT_TRUE(permit);
    second_granted = true;
  });
  clock_->wait_for_waiters(1);
  EXPECT_FALSE(second_granted);
  EXPECT_EQ(refresh_1->gate()->waiting(), 1u);
  refresh_1.reset();
  second.join();
  EXPECT_TRUE(second_granted);
}

}  // namespace
}  // namespace quarn::db::index_v2::worker
