// Per-scope gates shared by write transactions and index steps.
//
// Every data scope has one fair shared/exclusive gate. A write transaction
// holds a shared permit on its scope's gate from its begin until its storage
// commit is over; an index step that must not overlap any write transaction
// of the scope takes the exclusive permit. The gate serves requests in
// arrival order, so once an exclusive request is queued, write transactions
// that begin after it wait behind it: a steady stream of writes cannot starve
// an index step. Scopes are independent.
//
// A second set of per-scope gates serialises the runtime catalog refreshes of
// one scope (one refresh at a time, first come first served).
//
//   IndexScopeGates gates(clock);
//   auto permit = gates.mutation_permit(scope, stop);   // shared slot
//   {
//     auto refresh = gates.catalog_refresh_permit(scope, stop);
//     reload_catalog();
//   }
//
// Both maps hold weak references: a gate lives while a permit, a waiting
// request or a caller that just looked it up holds it. A look-up that misses
// prunes every dead entry of its map, not only its own scope's.
//
// Lock order: the scope gate (shared) before the scope's catalog refresh
// gate. A holder of a shared permit must never wait for a second permit of
// the same scope gate: behind a queued exclusive request that wait would
// never be served.
//
// Waits have no time limit; they end when granted or when the caller's stop
// token is requested, which withdraws the request from the queue. They park
// on the given clock, so tests see waiting tasks on a manual clock.
//
// Thread-safety: safe for concurrent access. Permits may be released on any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <unordered_map>

#include "base/clock.h"
#include "base/siphash.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "runtime/gate.h"
#include "runtime/wait.h"

namespace quarn::db::index_v2::worker {

// A shared slot of a scope gate, held by one write transaction. Dropping it
// gives the slot back, then the reference to the gate.
class IndexScopeMutationPermit {
 public:
  IndexScopeMutationPermit(IndexScopeMutationPermit&&) noexcept = default;
  IndexScopeMutationPermit& operator=(IndexScopeMutationPermit&&) noexcept = default;

  // The gate this permit holds a slot of.
  const std::shared_ptr<runtime::Gate>& gate() const { return gate_; }

 private:
  friend class IndexScopeGates;
  IndexScopeMutationPermit(std::shared_ptr<runtime::Gate> gate, runtime::Gate::SharedGuard guard)
      : gate_(std::move(gate)), guard_(std::move(guard)) {}

  // Declared before the guard, so the guard is released first.
  std::shared_ptr<runtime::Gate> gate_;
  runtime::Gate::SharedGuard guard_;
};

// The whole of a scope gate, held by one index step.
class IndexScopeExclusivePermit {
 public:
  IndexScopeExclusivePermit(IndexScopeExclusivePermit&&) noexcept = default;
  IndexScopeExclusivePermit& operator=(IndexScopeExclusivePermit&&) noexcept = default;

  const std::shared_ptr<runtime::Gate>& gate() const { return gate_; }

 private:
  friend class IndexScopeGates;
  IndexScopeExclusivePermit(std::shared_ptr<runtime::Gate> gate, runtime::Gate::ExclusiveGuard guard)
      : gate_(std::move(gate)), guard_(std::move(guard)) {}

  std::shared_ptr<runtime::Gate> gate_;
  runtime::Gate::ExclusiveGuard guard_;
};

// The lock of a scope's catalog refresh gate.
class CatalogRefreshPermit {
 public:
  CatalogRefreshPermit(CatalogRefreshPermit&&) noexcept = default;
  CatalogRefreshPermit& operator=(CatalogRefreshPermit&&) noexcept = default;

  const std::shared_ptr<runtime::Gate>& gate() const { return gate_; }

 private:
  friend class IndexScopeGates;
  CatalogRefreshPermit(std::shared_ptr<runtime::Gate> gate, runtime::Gate::ExclusiveGuard guard)
      : gate_(std::move(gate)), guard_(std::move(guard)) {}

  std::shared_ptr<runtime::Gate> gate_;
  runtime::Gate::ExclusiveGuard guard_;
};

class IndexScopeGates {
 public:
  // REQUIRES: `clock` is set.
  explicit IndexScopeGates(std::shared_ptr<const base::Clock> clock);
  IndexScopeGates(const IndexScopeGates&) = delete;
  IndexScopeGates& operator=(const IndexScopeGates&) = delete;

  // The scope's live gate, newly made when it has none.
  std::shared_ptr<runtime::Gate> gate(const encoding::v1::DataScope& scope);
  // The scope's live catalog refresh gate, newly made when it has none. Only
  // its exclusive side is ever taken.
  std::shared_ptr<runtime::Gate> catalog_refresh_gate(const encoding::v1::DataScope& scope);

  // Waits for one shared slot of the scope's gate. Fails only with Stopped.
  std::expected<IndexScopeMutationPermit, runtime::WaitError> mutation_permit(
      const encoding::v1::DataScope& scope, std::stop_token stop = {});
  // Waits until every earlier holder of the scope's gate is gone and then
  // holds the whole gate. Fails only with Stopped.
  std::expected<IndexScopeExclusivePermit, runtime::WaitError> exclusive_permit(
      const encoding::v1::DataScope& scope, std::stop_token stop = {});
  // Waits for the scope's catalog refresh gate. Fails only with Stopped.
  std::expected<CatalogRefreshPermit, runtime::WaitError> catalog_refresh_permit(
      const encoding::v1::DataScope& scope, std::stop_token stop = {});

  // Entries in each map, live or dead; for tests of the pruning.
  std::size_t gate_entries() const;
  std::size_t catalog_refresh_gate_entries() const;

 private:
  // Randomly keyed, so that tenant ids chosen from outside cannot crowd one
  // bucket.
  struct ScopeHash {
    base::SipKey key;
    std::size_t operator()(const encoding::v1::DataScope& scope) const;
  };
  using GateMap = std::unordered_map<encoding::v1::DataScope, std::weak_ptr<runtime::Gate>, ScopeHash>;

  static std::shared_ptr<runtime::Gate> look_up_or_create(std::mutex& mutex, GateMap& map,
                                                          const encoding::v1::DataScope& scope);

  std::shared_ptr<const base::Clock> clock_;

  mutable std::mutex gates_mutex_;
  GateMap gates_;  // guarded by gates_mutex_

  mutable std::mutex refresh_gates_mutex_;
  GateMap refresh_gates_;  // guarded by refresh_gates_mutex_
};

}  // namespace quarn::db::index_v2::worker
