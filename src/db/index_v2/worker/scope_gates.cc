#include "db/index_v2/worker/scope_gates.h"

#include <chrono>
#include <random>
#include <utility>

#include "base/program_fault.h"

namespace quarn::db::index_v2::worker {
namespace {

using encoding::v1::DataScope;

// The deadline of one park. Far enough that it never passes in practice; if
// it does, the wait goes on with a fresh one.
constexpr base::Duration kParkHorizon = std::chrono::hours(24 * 365 * 100);

base::SipKey random_sip_key() {
  std::random_device device;
  auto word = [&] { return (std::uint64_t{device()} << 32) | device(); };
  return base::SipKey{.k0 = word(), .k1 = word()};
}

// Waits on `lock_until` until it grants or the stop token is requested.
template <class LockUntil>
auto wait_without_limit(const base::Clock& clock, const std::stop_token& stop, LockUntil&& lock_until)
    -> decltype(lock_until(base::Instant{})) {
  for (;;) {
    auto guard = lock_until(clock.monotonic_now() + kParkHorizon);
    if (guard || guard.error() == runtime::WaitError::Stopped || stop.stop_requested()) return guard;
  }
}

}  // namespace

std::size_t IndexScopeGates::ScopeHash::operator()(const DataScope& scope) const {
  base::SipHash13 hasher(key);
  if (const auto& tenant = scope.tenant_id()) {
    hasher.update_u8(1);
    const auto prefix = tenant->prefix();
    hasher.update(base::ByteView(prefix.data(), prefix.size()));
  } else {
    hasher.update_u8(0);
  }
  return static_cast<std::size_t>(hasher.finish());
}

IndexScopeGates::IndexScopeGates(std::shared_ptr<const base::Clock> clock)
    : clock_(std::move(clock)),
      gates_(0, ScopeHash{random_sip_key()}),
      refresh_gates_(0, ScopeHash{random_sip_key()}) {
  base::check_invariant(clock_ != nullptr, "index scope gates need a clock");
}

std::shared_ptr<runtime::Gate> IndexScopeGates::look_up_or_create(std::mutex& mutex, GateMap& map,
                                                                   const DataScope& scope) {
  std::lock_guard lock(mutex);
  if (!map.empty()) {
    if (auto found = map.find(scope); found != map.end()) {
      if (auto live = found->second.lock()) return live;
    }
  }
  std::erase_if(map, [](const auto& entry) { return entry.second.expired(); });
  auto made = std::make_shared<runtime::Gate>();
  map.insert_or_assign(scope, made);
  return made;
}

std::shared_ptr<runtime::Gate> IndexScopeGates::gate(const DataScope& scope) {
  return look_up_or_create(gates_mutex_, gates_, scope);
}

std::shared_ptr<runtime::Gate> IndexScopeGates::catalog_refresh_gate(const DataScope& scope) {
  return look_up_or_create(refresh_gates_mutex_, refresh_gates_, scope);
}

std::expected<IndexScopeMutationPermit, runtime::WaitError> IndexScopeGates::mutation_permit(
    const DataScope& scope, std::stop_token stop) {
  auto held = gate(scope);
  auto guard = wait_without_limit(*clock_, stop, [&](base::Instant deadline) {
    return held->lock_shared_until(*clock_, deadline, stop);
  });
  if (!guard) return std::unexpected(guard.error());
  return IndexScopeMutationPermit(std::move(held), std::move(*guard));
}

std::expected<IndexScopeExclusivePermit, runtime::WaitError> IndexScopeGates::exclusive_permit(
    const DataScope& scope, std::stop_token stop) {
  auto held = gate(scope);
  auto guard = wait_without_limit(*clock_, stop, [&](base::Instant deadline) {
    return held->lock_until(*clock_, deadline, stop);
  });
  if (!guard) return std::unexpected(guard.error());
  return IndexScopeExclusivePermit(std::move(held), std::move(*guard));
}

std::expected<CatalogRefreshPermit, runtime::WaitError> IndexScopeGates::catalog_refresh_permit(
    const DataScope& scope, std::stop_token stop) {
  auto held = catalog_refresh_gate(scope);
  auto guard = wait_without_limit(*clock_, stop, [&](base::Instant deadline) {
    return held->lock_until(*clock_, deadline, stop);
  });
  if (!guard) return std::unexpected(guard.error());
  return CatalogRefreshPermit(std::move(held), std::move(*guard));
}

std::size_t IndexScopeGates::gate_entries() const {
  std::lock_guard lock(gates_mutex_);
  return gates_.size();
}

std::size_t IndexScopeGates::catalog_refresh_gate_entries() const {
  std::lock_guard lock(refresh_gates_mutex_);
  return refresh_gates_.size();
}

}  // namespace quarn::db::index_v2::worker
