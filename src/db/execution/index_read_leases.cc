#include "db/execution/index_read_leases.h"

#include <variant>

#include "base/logging.h"
#include "base/overloaded.h"

namespace quarn::db::execution {
namespace {

constexpr std::string_view kLeaseLogTarget = "db::execution::interpreter::index_leases";

}  // namespace

QuarnDbError coordination_unavailable(IndexFamily family, const index_v2::worker::IndexLeaseError& error) {
  base::logger(kLeaseLogTarget)
      .warn("index reader coordination failed closed [family={}, error={}]", to_string(family), error.to_string());
  return QuarnDbError::index_lifecycle_unavailable(family, IndexLifecycleUnavailableReason::ReaderCoordinationUnavailable);
}

IndexFamily lease_family(const index_v2::catalog::ActiveIndexHandle& handle) {
  using Handle = index_v2::catalog::ActiveIndexHandle;
  return std::visit(base::Overloaded{
                        [](const Handle::Secondary&) { return IndexFamily::Secondary; },
                        [](const Handle::Vector&) { return IndexFamily::Vector; },
                        [](const Handle::Text&) { return IndexFamily::Text; },
                    },
                    handle.variant());
}

QuarnDbError batch_timeout_error() {
  return QuarnDbError::query("physical index read batch exceeded its monotonic timeout");
}

QuarnDbError batch_without_lease_error() {
  return QuarnDbError::storage_invariant_violated("physical index batch has no request-owned reader lease");
}

// ---- Guard ----

std::expected<void, QuarnDbError> IndexReadGuard::renew_if_due(const base::Clock& clock) {
  const base::Instant now = clock.monotonic_now();
  if (now - last_renewed_at_ < durations_.renew_interval) return {};
  if (auto renewed = coordinator_->renew(lease_); !renewed) {
    return std::unexpected(coordination_unavailable(family_, renewed.error()));
  }
  last_renewed_at_ = now;
  return {};
}

std::expected<base::Duration, QuarnDbError> IndexReadGuard::prepare_batch(const base::Clock& clock) {
  if (auto renewed = renew_if_due(clock); !renewed) return std::unexpected(std::move(renewed).error());
  if (auto valid = coordinator_->validate_for(lease_, durations_.minimum_validity); !valid) {
    return std::unexpected(coordination_unavailable(family_, valid.error()));
  }
  return durations_.batch_timeout;
}

std::expected<void, QuarnDbError> IndexReadGuard::check_completion(const base::Clock& clock) {
  if (auto renewed = renew_if_due(clock); !renewed) return renewed;
  if (auto valid = coordinator_->validate_for(lease_, durations_.completion_validity); !valid) {
    return std::unexpected(coordination_unavailable(family_, valid.error()));
  }
  return {};
}

std::expected<void, QuarnDbError> IndexReadGuard::release() {
  if (auto released = coordinator_->release(lease_); !released) {
    return std::unexpected(coordination_unavailable(family_, released.error()));
  }
  return {};
}

// ---- Lease set ----

std::expected<LeaseGenerationKey, QuarnDbError> RequestIndexReadLeases::acquire(
    const std::shared_ptr<IndexLeaseCoordinator>& coordinator, const index_v2::worker::LeaseCredentials& credentials,
    const base::Clock& clock, const index_v2::catalog::ActiveIndexHandle& handle,
    const std::function<std::expected<void, QuarnDbError>()>& revalidate) {
  const LeaseGenerationKey key{handle.scope(), handle.index_id(), handle.generation()};
  const IndexFamily family = lease_family(handle);
  for (;;) {
    std::shared_ptr<Entry> entry;
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      auto found = guards_.find(key);
      if (found == guards_.end()) {
        found = guards_.emplace(key, std::make_shared<Entry>()).first;
        first = true;
      }
      entry = found->second;
    }

    if (!first) {
      std::unique_lock lock(entry->mutex);
      entry->settled.wait(lock, [&] { return entry->state != Entry::State::Pending; });
      // A failed first acquisition left no entry: try again as the first.
      if (entry->state == Entry::State::Failed) continue;
      lock.unlock();
      if (auto valid = revalidate(); !valid) return std::unexpected(std::move(valid).error());
      return key;
    }

    // The first acquisition, outside the map lock.
    auto settle = [&](Entry::State state, std::shared_ptr<IndexReadGuard> guard) {
      if (state == Entry::State::Failed) {
        std::lock_guard lock(mutex_);
        guards_.erase(key);
      } else {
        std::lock_guard lock(mutex_);
        order_.push_back(key);
      }
      {
        std::lock_guard lock(entry->mutex);
        entry->state = state;
        entry->guard = std::move(guard);
      }
      entry->settled.notify_all();
    };
    if (!coordinator) {
      settle(Entry::State::Failed, nullptr);
      return std::unexpected(coordination_unavailable(
          family, index_v2::worker::IndexLeaseError(index_v2::worker::IndexLeaseError::Kind::GenerationNotRegistered)));
    }
    auto lease = coordinator->acquire(key, credentials);
    if (!lease) {
      settle(Entry::State::Failed, nullptr);
      return std::unexpected(coordination_unavailable(family, lease.error()));
    }
    // The lease comes before the revalidation: a generation being drained
    // either refuses the lease or fails the revalidation.
    if (auto valid = revalidate(); !valid) {
      auto released = coordinator->release(*lease);
      settle(Entry::State::Failed, nullptr);
      if (!released) return std::unexpected(coordination_unavailable(family, released.error()));
      return std::unexpected(std::move(valid).error());
    }
    settle(Entry::State::Ready, std::make_shared<IndexReadGuard>(std::move(*lease), clock.monotonic_now(), durations_,
                                                                 coordinator, family));
    return key;
  }
}

std::expected<std::shared_ptr<IndexReadGuard>, QuarnDbError> RequestIndexReadLeases::guard_of(
    const LeaseGenerationKey& key) const {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    const auto found = guards_.find(key);
    if (found == guards_.end()) return std::unexpected(batch_without_lease_error());
    entry = found->second;
  }
  std::lock_guard lock(entry->mutex);
  if (entry->state != Entry::State::Ready) return std::unexpected(batch_without_lease_error());
  return entry->guard;
}

std::vector<std::shared_ptr<IndexReadGuard>> RequestIndexReadLeases::take_all() {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(mutex_);
    for (const LeaseGenerationKey& key : order_) {
      if (auto found = guards_.find(key); found != guards_.end()) entries.push_back(found->second);
    }
    guards_.clear();
    order_.clear();
  }
  std::vector<std::shared_ptr<IndexReadGuard>> guards;
  for (const auto& entry : entries) {
    std::lock_guard lock(entry->mutex);
    if (entry->guard) guards.push_back(entry->guard);
  }
  return guards;
}

std::expected<void, QuarnDbError> RequestIndexReadLeases::validate_and_release(const base::Clock& clock) {
  std::expected<void, QuarnDbError> result;
  for (const auto& guard : take_all()) {
    std::lock_guard lock(guard->mutex());
    auto checked = guard->check_completion(clock);
    auto released = guard->release();
    if (result && !checked) result = std::move(checked);
    if (result && !released) result = std::move(released);
  }
  return result;
}

std::expected<void, QuarnDbError> RequestIndexReadLeases::validate_all(const base::Clock& clock) {
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(mutex_);
    for (const LeaseGenerationKey& key : order_) entries.push_back(guards_.at(key));
  }
  std::expected<void, QuarnDbError> result;
  for (const auto& entry : entries) {
    std::shared_ptr<IndexReadGuard> guard;
    {
      std::lock_guard lock(entry->mutex);
      guard = entry->guard;
    }
    if (!guard) continue;
    std::lock_guard lock(guard->mutex());
    if (auto checked = guard->check_completion(clock); result && !checked) result = std::move(checked);
  }
  return result;
}

void RequestIndexReadLeases::release_all() {
  for (const auto& guard : take_all()) {
    std::lock_guard lock(guard->mutex());
    (void)guard->release();  // logged by the conversion
  }
}

std::size_t RequestIndexReadLeases::guard_count() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace quarn::db::execution
