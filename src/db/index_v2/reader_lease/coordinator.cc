#include "db/index_v2/reader_lease/coordinator.h"

#include <limits>
#include <utility>

#include "db/index_v2/model/ids.h"

namespace quarn::db::index_v2::reader_lease {
namespace {

using Kind = IndexLeaseError::Kind;

constexpr std::size_t kLeaseIdDraws = 32;

std::unexpected<IndexLeaseError> fail(Kind kind) { return std::unexpected(IndexLeaseError(kind)); }

base::Duration saturating(std::chrono::seconds seconds) {
  constexpr auto kMax = std::chrono::duration_cast<std::chrono::seconds>(base::Duration::max());
  if (seconds >= kMax) return base::Duration::max();
  if (seconds <= -kMax) return base::Duration::min();
  return seconds;
}

// `now + duration` when it fits the clock's range.
std::optional<base::Instant> checked_add(base::Instant now, base::Duration duration) {
  const auto since = now.time_since_epoch();
  if (duration > base::Duration::zero() && since > base::Duration::max() - duration) return std::nullopt;
  if (duration < base::Duration::zero() && since < base::Duration::min() - duration) return std::nullopt;
  return now + duration;
}

}  // namespace

// The live leases of an Open or Draining generation; null once Closed.
ProcessLocalIndexLeaseCoordinator::LeaseTable* ProcessLocalIndexLeaseCoordinator::leases_of(GenerationState& state) {
  if (auto* open = std::get_if<Open>(&state)) return &open->leases;
  if (auto* draining = std::get_if<Draining>(&state)) return &draining->leases;
  return nullptr;
}

// The drain's fence of a Draining or Closed generation; null while Open.
const DrainFence* ProcessLocalIndexLeaseCoordinator::fence_of(const GenerationState& state) {
  if (const auto* draining = std::get_if<Draining>(&state)) return &draining->fence;
  if (const auto* closed = std::get_if<Closed>(&state)) return &closed->fence;
  return nullptr;
}

std::shared_ptr<ProcessLocalIndexLeaseCoordinator> ProcessLocalIndexLeaseCoordinator::create(
    std::chrono::seconds lease_ttl, std::chrono::seconds renew_interval, std::chrono::seconds minimum_validity) {
  return std::make_shared<ProcessLocalIndexLeaseCoordinator>(lease_ttl, renew_interval, minimum_validity);
}

std::shared_ptr<ProcessLocalIndexLeaseCoordinator> ProcessLocalIndexLeaseCoordinator::create(
    ReaderLeaseTiming timing, std::shared_ptr<const LeaseClock> clock, UuidSource uuids) {
  return std::make_shared<ProcessLocalIndexLeaseCoordinator>(timing, std::move(clock), std::move(uuids));
}

ProcessLocalIndexLeaseCoordinator::ProcessLocalIndexLeaseCoordinator(std::chrono::seconds lease_ttl,
                                                                     std::chrono::seconds renew_interval,
                                                                     std::chrono::seconds minimum_validity)
    : ProcessLocalIndexLeaseCoordinator(
          ReaderLeaseTiming{saturating(lease_ttl), saturating(renew_interval), saturating(minimum_validity)},
          std::make_shared<MonotonicLeaseClock>(), {}) {}

ProcessLocalIndexLeaseCoordinator::ProcessLocalIndexLeaseCoordinator(ReaderLeaseTiming timing,
                                                                     std::shared_ptr<const LeaseClock> clock,
                                                                     UuidSource uuids)
    : timing_(timing), clock_(std::move(clock)), uuids_(std::move(uuids)) {
  if (!uuids_) uuids_ = [] { return model::detail::random_v4_uuid(); };
}

std::expected<base::Instant, IndexLeaseError> ProcessLocalIndexLeaseCoordinator::expiry_from(base::Instant now) const {
  auto expiry = checked_add(now, timing_.lease_ttl);
  if (!expiry) return fail(Kind::ExpiryOverflow);
  return *expiry;
}

std::expected<ProcessLocalIndexLeaseCoordinator::GenerationState*, IndexLeaseError>
ProcessLocalIndexLeaseCoordinator::purged_state(const LeaseGenerationKey& key, base::Instant now) {
  auto found = generations_.find(key);
  if (found == generations_.end()) return fail(Kind::GenerationNotRegistered);
  GenerationState& state = found->second;
  if (LeaseTable* leases = leases_of(state)) {
    std::erase_if(*leases, [now](const auto& item) { return item.second.expires_at <= now; });
  }
  return &state;
}

std::expected<ProcessLocalIndexLeaseCoordinator::GenerationState*, IndexLeaseError>
ProcessLocalIndexLeaseCoordinator::fenced_state(const DrainFence& fence, base::Instant now) {
  auto state = purged_state(fence.key, now);
  if (!state) return state;
  const DrainFence* stored = fence_of(**state);
  if (stored == nullptr || *stored != fence) return fail(Kind::StaleDrainFence);
  return state;
}

std::expected<void, IndexLeaseError> ProcessLocalIndexLeaseCoordinator::register_generation(
    const LeaseGenerationKey& key) {
  std::lock_guard lock(mutex_);
  auto [found, inserted] = generations_.try_emplace(key, Open{});
  if (inserted || std::holds_alternative<Open>(found->second)) return {};
  if (std::holds_alternative<Draining>(found->second)) return fail(Kind::GenerationDraining);
  return fail(Kind::GenerationClosed);
}

std::expected<IndexReaderLease, IndexLeaseError> ProcessLocalIndexLeaseCoordinator::acquire(
    const LeaseGenerationKey& key, const LeaseCredentials& credentials) {
  const base::Instant now = clock_->monotonic_now();
  auto expires_at = expiry_from(now);
  if (!expires_at) return std::unexpected(std::move(expires_at).error());

  std::lock_guard lock(mutex_);
  auto state = purged_state(key, now);
  if (!state) return std::unexpected(std::move(state).error());
  if (std::holds_alternative<Draining>(**state)) return fail(Kind::GenerationDraining);
  if (std::holds_alternative<Closed>(**state)) return fail(Kind::GenerationClosed);
  Open& open = std::get<Open>(**state);

  std::optional<base::Uuid> lease_id;
  for (std::size_t draw = 0; draw < kLeaseIdDraws && !lease_id; ++draw) {
    base::Uuid candidate = uuids_();
    if (!open.leases.contains(candidate)) lease_id = candidate;
  }
  if (!lease_id) return fail(Kind::LeaseIdExhausted);
  const base::Uuid token = uuids_();
  if (lease_id->is_nil()) return std::unexpected(IndexLeaseError::nil_uuid("reader lease ID"));
  if (token.is_nil()) return std::unexpected(IndexLeaseError::nil_uuid("reader lease token"));

  IndexReaderLease lease{key, credentials, *lease_id, open.epoch, token};
  open.leases.emplace(*lease_id, LeaseEntry{lease, *expires_at});
  return lease;
}

std::expected<base::Instant, IndexLeaseError> ProcessLocalIndexLeaseCoordinator::renew(const IndexReaderLease& lease) {
  const base::Instant now = clock_->monotonic_now();
  auto expires_at = expiry_from(now);
  if (!expires_at) return std::unexpected(std::move(expires_at).error());

  std::lock_guard lock(mutex_);
  auto state = purged_state(lease.key, now);
  if (!state) return std::unexpected(std::move(state).error());
  if (std::holds_alternative<Draining>(**state)) return fail(Kind::GenerationDraining);
  if (std::holds_alternative<Closed>(**state)) return fail(Kind::GenerationClosed);
  Open& open = std::get<Open>(**state);
  auto entry = open.leases.find(lease.lease_id);
  if (lease.epoch != open.epoch || entry == open.leases.end()) return fail(Kind::LeaseNotCurrent);
  if (entry->second.lease != lease) return fail(Kind::CredentialsMismatch);
  entry->second.expires_at = *expires_at;
  return *expires_at;
}

std::expected<void, IndexLeaseError> ProcessLocalIndexLeaseCoordinator::release(const IndexReaderLease& lease) {
  std::lock_guard lock(mutex_);
  auto found = generations_.find(lease.key);
  if (found == generations_.end()) return {};
  LeaseTable* leases = leases_of(found->second);
  if (leases == nullptr) return {};  // closed
  auto entry = leases->find(lease.lease_id);
  if (entry == leases->end()) return {};
  if (entry->second.lease != lease) return fail(Kind::CredentialsMismatch);
  leases->erase(entry);
  return {};
}

std::expected<DrainFence, IndexLeaseError> ProcessLocalIndexLeaseCoordinator::begin_drain(
    const LeaseGenerationKey& key, const std::optional<DrainFence>& expected) {
  const base::Instant now = clock_->monotonic_now();
  std::lock_guard lock(mutex_);
  auto state = purged_state(key, now);
  if (!state) return std::unexpected(std::move(state).error());
  if (auto* open = std::get_if<Open>(*state)) {
    if (expected) return fail(Kind::StaleDrainFence);
    if (open->epoch == std::numeric_limits<std::uint64_t>::max()) return fail(Kind::EpochExhausted);
    const DrainFence fence{key, open->epoch + 1};
    LeaseTable leases = std::move(open->leases);
    **state = Draining{fence, std::move(leases)};
    return fence;
  }
  const DrainFence& stored = *fence_of(**state);
  if (expected && *expected != stored) return fail(Kind::StaleDrainFence);
  return stored;
}

std::expected<bool, IndexLeaseError> ProcessLocalIndexLeaseCoordinator::check_drained(const DrainFence& fence) {
  const base::Instant now = clock_->monotonic_now();
  std::lock_guard lock(mutex_);
  auto state = fenced_state(fence, now);
  if (!state) return std::unexpected(std::move(state).error());
  const LeaseTable* leases = leases_of(**state);
  return leases == nullptr || leases->empty();
}

std::expected<void, IndexLeaseError> ProcessLocalIndexLeaseCoordinator::validate_for(const IndexReaderLease& lease,
                                                                                     base::Duration minimum_validity) {
  const base::Instant now = clock_->monotonic_now();
  std::lock_guard lock(mutex_);
  auto state = purged_state(lease.key, now);
  if (!state) return std::unexpected(std::move(state).error());
  // A lease taken before a drain stays valid for its holder until it ends.
  const LeaseTable* leases = leases_of(**state);
  if (leases == nullptr) return fail(Kind::GenerationClosed);
  auto entry = leases->find(lease.lease_id);
  if (entry == leases->end()) return fail(Kind::LeaseNotCurrent);
  if (entry->second.lease != lease) return fail(Kind::CredentialsMismatch);
  auto required = checked_add(now, minimum_validity);
  if (!required) return fail(Kind::ExpiryOverflow);
  if (entry->second.expires_at < *required) return fail(Kind::MinimumValidityNotCoverable);
  return {};
}

std::expected<void, IndexLeaseError> ProcessLocalIndexLeaseCoordinator::finish_drain(const DrainFence& fence) {
  const base::Instant now = clock_->monotonic_now();
  std::lock_guard lock(mutex_);
  auto state = fenced_state(fence, now);
  if (!state) return std::unexpected(std::move(state).error());
  const LeaseTable* leases = leases_of(**state);
  if (leases == nullptr) return {};  // closed already
  if (!leases->empty()) return fail(Kind::ActiveLeasesRemain);
  **state = Closed{fence};
  return {};
}

}  // namespace quarn::db::index_v2::reader_lease
