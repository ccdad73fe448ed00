#include "db/index_v2/blob_publication/process_local.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "base/program_fault.h"
#include "base/sha256.h"
#include "db/index_v2/blob_publication/blob_path.h"
#include "runtime/blocking_pool.h"

namespace quarn::db::index_v2::blob_publication {
namespace {

using Status = BlobPublicationStatus::Kind;
using ErrorKind = BlobPublicationError::Kind;
using model::BlobPublicationPermitId;

std::unexpected<BlobPublicationError> fail(ErrorKind kind) { return std::unexpected(BlobPublicationError(kind)); }

struct BlobLess {
  bool operator()(const BlobRef& a, const BlobRef& b) const {
    return std::tie(a.sha256, a.size_bytes) < std::tie(b.sha256, b.size_bytes);
  }
};

struct IdentityLess {
  bool operator()(const ReservationIdentity& a, const ReservationIdentity& b) const {
    return std::tie(a.blob.sha256, a.blob.size_bytes, a.intent_id, a.owner_id) <
           std::tie(b.blob.sha256, b.blob.size_bytes, b.intent_id, b.owner_id);
  }
};

// Uploads of every coordinator in the process. Never destroyed: a detached
// upload may still run while the process exits.
std::shared_ptr<runtime::ThreadPool> process_upload_pool() {
  static auto* pool = new std::shared_ptr<runtime::ThreadPool>(
      std::make_shared<runtime::BlockingPool>("quarn-blob-upload", 16));
  return *pool;
}

bool matches(const BlobRef& blob, const base::Bytes& bytes) {
  return bytes.size() == blob.size_bytes && base::sha256(bytes) == blob.sha256;
}

}  // namespace

struct PermitRecord {
  Status status = Status::Reserved;
  base::Instant expires_at;
  // Woken on every change a publisher may wait for; shared so a waiter
  // keeps it across the permit's release.
  std::shared_ptr<std::condition_variable_any> completion;
  std::optional<std::string> outcome_error;
  BlobPublicationPermitId permit_id;
  ReservationIdentity identity;

  // A Reserved permit examined at or after its expiry is ExpiredUnused.
  void observe_expiry(base::Instant now) {
    if (status == Status::Reserved && now >= expires_at) status = Status::ExpiredUnused;
  }
  BlobPublicationStatus public_status() const {
    return status == Status::Succeeded ? BlobPublicationStatus::succeeded(identity.blob)
                                       : BlobPublicationStatus::of(status);
  }
};

struct ProcessLocalBlobPublicationCoordinator::Inner {
  // Constant after construction.
  std::string prefix;
  std::shared_ptr<objstore::ObjectStore> store;
  BlobCoordinatorConfig config;
  std::shared_ptr<const base::Clock> clock;

  std::mutex mutex;
  // State below is guarded by mutex.
  std::map<BlobPublicationPermitId, PermitRecord> permits;
  std::map<ReservationIdentity, BlobPublicationPermitId, IdentityLess> reservations;
  std::map<BlobRef, model::BlobGcRunId, BlobLess> delete_fences;
  std::map<BlobRef, std::size_t, BlobLess> references;  // never 0 while present

  std::expected<objstore::Path, BlobPublicationError> path_of(const BlobRef& blob) const {
    auto path = blob_object_store_path(prefix, blob.sha256);
    if (!path) return std::unexpected(BlobPublicationError::object_store_failure(path.error()));
    return *std::move(path);
  }

  // REQUIRES: mutex held.
  bool fence_held(const BlobDeleteFence& fence) const {
    auto found = delete_fences.find(fence.blob);
    return found != delete_fences.end() && found->second == fence.run_id;
  }

  // The whole object at the blob's path: Absent, Matches or Mismatched.
  std::expected<FencedBlobInspection, BlobPublicationError> inspect(const BlobRef& blob) const {
    auto path = path_of(blob);
    if (!path) return std::unexpected(std::move(path).error());
    auto got = store->get(*path, objstore::GetOptions{});
    if (!got) {
      if (got.error().kind() == objstore::ErrorKind::NotFound) return FencedBlobInspection::Absent;
      return std::unexpected(BlobPublicationError::object_store_failure(got.error()));
    }
    return matches(blob, got->body) ? FencedBlobInspection::Matches : FencedBlobInspection::Mismatched;
  }

  void release_reference(const BlobRef& blob) {
    std::lock_guard lock(mutex);
    auto found = references.find(blob);
    if (found == references.end()) return;
    if (found->second == 0) base::program_fault("reference guard count is positive");
    if (--found->second == 0) references.erase(found);
  }

  // An upload job that never finished its body (its pool shut down, or it
  // threw) may or may not have written: the permit's outcome is ambiguous.
  void job_failed(const BlobPublicationPermitId& permit_id, const std::string& message) {
    std::lock_guard lock(mutex);
    auto found = permits.find(permit_id);
    if (found == permits.end() || found->second.status != Status::InFlight || found->second.outcome_error) return;
    found->second.outcome_error = "upload job ended early: " + message;
    found->second.completion->notify_all();
  }

  // The upload job's body: one plain put, then the outcome under the lock.
  void upload(const BlobPublicationPermitId& permit_id, const BlobRef& blob, const base::Bytes& payload) {
    std::optional<std::string> error;
    if (auto path = blob_object_store_path(prefix, blob.sha256); !path) {
      error = path.error().to_string();
    } else if (auto put = store->put(*path, payload, objstore::PutOptions{}); !put) {
      error = put.error().to_string();
    }
    std::lock_guard lock(mutex);
    auto found = permits.find(permit_id);
    if (found == permits.end() || found->second.status != Status::InFlight) return;
    // A failed put may or may not have landed: the permit stays InFlight.
    if (error) {
      found->second.outcome_error = std::move(error);
    } else {
      found->second.status = Status::Succeeded;
    }
    found->second.completion->notify_all();
  }
};

std::shared_ptr<ProcessLocalBlobPublicationCoordinator> ProcessLocalBlobPublicationCoordinator::create(
    std::shared_ptr<objstore::ObjectStore> store, std::string prefix, std::uint64_t reservation_ttl_ms,
    std::uint64_t delete_fence_ttl_ms, std::uint64_t wait_interval_ms) {
  return std::make_shared<ProcessLocalBlobPublicationCoordinator>(std::move(store), std::move(prefix),
                                                                  reservation_ttl_ms, delete_fence_ttl_ms,
                                                                  wait_interval_ms);
}

std::shared_ptr<ProcessLocalBlobPublicationCoordinator> ProcessLocalBlobPublicationCoordinator::create(
    std::shared_ptr<objstore::ObjectStore> store, std::string prefix, BlobCoordinatorConfig config,
    Runtime runtime) {
  return std::make_shared<ProcessLocalBlobPublicationCoordinator>(std::move(store), std::move(prefix), config,
                                                                  std::move(runtime));
}

ProcessLocalBlobPublicationCoordinator::ProcessLocalBlobPublicationCoordinator(
    std::shared_ptr<objstore::ObjectStore> store, std::string prefix, std::uint64_t reservation_ttl_ms,
    std::uint64_t delete_fence_ttl_ms, std::uint64_t wait_interval_ms)
    : ProcessLocalBlobPublicationCoordinator(std::move(store), std::move(prefix),
                                             BlobCoordinatorConfig{reservation_ttl_ms, delete_fence_ttl_ms,
                                                                   wait_interval_ms},
                                             Runtime{}) {}

ProcessLocalBlobPublicationCoordinator::ProcessLocalBlobPublicationCoordinator(
    std::shared_ptr<objstore::ObjectStore> store, std::string prefix, BlobCoordinatorConfig config, Runtime runtime)
    : inner_(std::make_shared<Inner>()) {
  inner_->prefix = std::move(prefix);
  inner_->store = std::move(store);
  inner_->config = config;
  inner_->clock = runtime.clock ? std::move(runtime.clock) : std::make_shared<base::MonotonicClock>();
  pool_ = runtime.pool ? std::move(runtime.pool) : process_upload_pool();
}

const std::shared_ptr<objstore::ObjectStore>& ProcessLocalBlobPublicationCoordinator::store() const {
  return inner_->store;
}
const std::string& ProcessLocalBlobPublicationCoordinator::prefix() const { return inner_->prefix; }
std::uint64_t ProcessLocalBlobPublicationCoordinator::reservation_ttl_ms() const {
  return inner_->config.reservation_ttl_ms;
}
std::uint64_t ProcessLocalBlobPublicationCoordinator::delete_fence_ttl_ms() const {
  return inner_->config.delete_fence_ttl_ms;
}
std::uint64_t ProcessLocalBlobPublicationCoordinator::wait_interval_ms() const {
  return inner_->config.wait_interval_ms;
}

std::expected<BlobPublicationPermitId, BlobPublicationError> ProcessLocalBlobPublicationCoordinator::reserve(
    const BlobRef& blob, const base::Uuid& intent_id, const base::Uuid& owner_id) {
  const base::Instant now = inner_->clock->monotonic_now();
  const ReservationIdentity identity{blob, intent_id, owner_id};
  std::lock_guard lock(inner_->mutex);
  if (inner_->delete_fences.contains(blob)) return fail(ErrorKind::ClosedByDeleteFence);
  if (auto reserved = inner_->reservations.find(identity); reserved != inner_->reservations.end()) {
    auto record = inner_->permits.find(reserved->second);
    if (record == inner_->permits.end()) base::program_fault("reservation map points at a permit record");
    record->second.observe_expiry(now);
    if (record->second.status != Status::ExpiredUnused) return record->first;
    // The expired permit stays reachable by its id; the identity moves on.
    inner_->reservations.erase(reserved);
  }
  // Only code sets the time to live, so a clock overflow is a program fault.
  constexpr std::uint64_t kMaxTtlMs =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(base::Duration::max()).count());
  if (inner_->config.reservation_ttl_ms > kMaxTtlMs) base::program_fault("validated reservation TTL fits monotonic time");
  const auto ttl = std::chrono::duration_cast<base::Duration>(
      std::chrono::milliseconds(static_cast<std::int64_t>(inner_->config.reservation_ttl_ms)));
  if (now.time_since_epoch() > base::Duration::max() - ttl) {
    base::program_fault("validated reservation TTL fits monotonic time");
  }
  PermitRecord record{.status = Status::Reserved,
                      .expires_at = now + ttl,
                      .completion = std::make_shared<std::condition_variable_any>(),
                      .outcome_error = std::nullopt,
                      .permit_id = BlobPublicationPermitId::new_v4(),
                      .identity = identity};
  const BlobPublicationPermitId permit_id = record.permit_id;
  inner_->permits.emplace(permit_id, std::move(record));
  inner_->reservations.insert_or_assign(identity, permit_id);
  return permit_id;
}

std::expected<void, BlobPublicationError> ProcessLocalBlobPublicationCoordinator::validate_for(
    const BlobPublicationPermitId& permit_id) {
  const base::Instant now = inner_->clock->monotonic_now();
  std::lock_guard lock(inner_->mutex);
  auto found = inner_->permits.find(permit_id);
  if (found == inner_->permits.end()) return fail(ErrorKind::PermitUnknown);
  PermitRecord& record = found->second;
  record.observe_expiry(now);
  if (inner_->delete_fences.contains(record.identity.blob)) return fail(ErrorKind::ClosedByDeleteFence);
  switch (record.status) {
    case Status::Reserved:
    case Status::InFlight:
    case Status::Succeeded:
      return {};
    case Status::DefinitivelyFailed:
      return fail(ErrorKind::PayloadMismatch);
    case Status::ExpiredUnused:
      return fail(ErrorKind::PermitExpired);
  }
  return {};
}

std::expected<BlobPublicationStatus, BlobPublicationError> ProcessLocalBlobPublicationCoordinator::publish(
    const BlobPublicationPermitId& permit_id, std::shared_ptr<const base::Bytes> payload, std::stop_token stop) {
  // The digest is taken before the lock: the lock never waits on payload work.
  const base::Sha256Digest digest = base::sha256(*payload);
  const base::Instant now = inner_->clock->monotonic_now();
  std::optional<runtime::Future<void>> upload;
  std::shared_ptr<std::condition_variable_any> completion;
  {
    std::lock_guard lock(inner_->mutex);
    auto found = inner_->permits.find(permit_id);
    if (found == inner_->permits.end()) return fail(ErrorKind::PermitUnknown);
    PermitRecord& record = found->second;
    record.observe_expiry(now);
    const BlobRef blob = record.identity.blob;
    if (digest != blob.sha256 || payload->size() != blob.size_bytes) {
      // Only a live reservation fails for good; any other status stays.
      if (record.status == Status::Reserved) {
        record.status = Status::DefinitivelyFailed;
        record.completion->notify_all();
      }
      return fail(ErrorKind::PayloadMismatch);
    }
    if (inner_->delete_fences.contains(blob)) return fail(ErrorKind::ClosedByDeleteFence);
    switch (record.status) {
      case Status::Succeeded:
      case Status::DefinitivelyFailed:
      case Status::ExpiredUnused:
        return record.public_status();
      case Status::Reserved:
        record.status = Status::InFlight;
        upload.emplace(pool_->submit([inner = inner_, permit_id, blob, payload] {
          inner->upload(permit_id, blob, *payload);
        }));
        break;
      case Status::InFlight:
        break;
    }
    completion = record.completion;
  }

  // The starter waits on its own job, running it inline while it is still
  // queued, so a saturated pool cannot hold the publish up. A starter that
  // is stopped already leaves the job to the pool.
  if (upload) {
    if (stop.stop_requested() || !upload->wait(stop)) {
      return std::unexpected(BlobPublicationError::unavailable("wait cancelled"));
    }
    if (auto ran = upload->get(); !ran) inner_->job_failed(permit_id, ran.error().message);
  }

  std::unique_lock lock(inner_->mutex);
  std::optional<std::expected<BlobPublicationStatus, BlobPublicationError>> answer;
  const bool settled = completion->wait(lock, stop, [&] {
    auto found = inner_->permits.find(permit_id);
    if (found == inner_->permits.end()) {
      answer = fail(ErrorKind::PermitUnknown);
      return true;
    }
    PermitRecord& record = found->second;
    record.observe_expiry(inner_->clock->monotonic_now());
    if (record.outcome_error) {
      answer = std::unexpected(BlobPublicationError::ambiguous_outcome(*record.outcome_error));
      return true;
    }
    if (record.status == Status::InFlight) return false;
    answer = record.public_status();
    return true;
  });
  if (!settled) return std::unexpected(BlobPublicationError::unavailable("wait cancelled"));
  return *std::move(answer);
}

std::expected<BlobPublicationStatus, BlobPublicationError> ProcessLocalBlobPublicationCoordinator::publication_status(
    const BlobPublicationPermitId& permit_id) {
  const base::Instant now = inner_->clock->monotonic_now();
  std::lock_guard lock(inner_->mutex);
  auto found = inner_->permits.find(permit_id);
  if (found == inner_->permits.end()) return fail(ErrorKind::PermitUnknown);
  found->second.observe_expiry(now);
  return found->second.public_status();
}

std::expected<void, BlobPublicationError> ProcessLocalBlobPublicationCoordinator::release(
    const BlobPublicationPermitId& permit_id, const BlobReleaseAuthority& authority) {
  if (authority.permit_id != permit_id) return fail(ErrorKind::ReleaseAuthorityMismatch);
  const base::Instant now = inner_->clock->monotonic_now();
  std::lock_guard lock(inner_->mutex);
  auto found = inner_->permits.find(permit_id);
  if (found == inner_->permits.end()) return {};
  PermitRecord& record = found->second;
  record.observe_expiry(now);
  using Authority = BlobReleaseAuthority::Kind;
  bool allowed = false;
  switch (record.status) {
    case Status::Reserved:
      allowed = authority.kind == Authority::Abandoned;
      break;
    case Status::InFlight:
      allowed = false;
      break;
    case Status::Succeeded:
      allowed = authority.kind != Authority::Abandoned;
      break;
    case Status::DefinitivelyFailed:
    case Status::ExpiredUnused:
      allowed = authority.kind != Authority::Committed;
      break;
  }
  if (!allowed) return fail(ErrorKind::ReleaseAuthorityMismatch);
  record.completion->notify_all();
  if (auto reserved = inner_->reservations.find(record.identity);
      reserved != inner_->reservations.end() && reserved->second == permit_id) {
    inner_->reservations.erase(reserved);
  }
  inner_->permits.erase(found);
  return {};
}

std::expected<BlobReferenceGuard, BlobPublicationError> ProcessLocalBlobPublicationCoordinator::validate_reference(
    const BlobRef& blob) {
  {
    std::lock_guard lock(inner_->mutex);
    if (inner_->delete_fences.contains(blob)) return fail(ErrorKind::ClosedByDeleteFence);
    std::size_t& count = inner_->references[blob];
    if (count == std::numeric_limits<std::size_t>::max()) {
      base::program_fault("process-local reference guard count remains bounded");
    }
    ++count;
  }
  // Made before the read, so every failure below takes the count back.
  BlobReferenceGuard guard([inner = inner_, blob] { inner->release_reference(blob); });
  auto inspected = inner_->inspect(blob);
  if (!inspected) return std::unexpected(std::move(inspected).error());
  switch (*inspected) {
    case FencedBlobInspection::Matches:
      return guard;
    case FencedBlobInspection::Absent:
      return fail(ErrorKind::ReferenceTargetAbsent);
    case FencedBlobInspection::Mismatched:
      return fail(ErrorKind::ReferenceTargetMismatch);
  }
  return fail(ErrorKind::ReferenceTargetMismatch);
}

BlobDeleteFenceAcquisition ProcessLocalBlobPublicationCoordinator::begin_delete(const BlobDeleteFence& fence) {
  using Acquisition = BlobDeleteFenceAcquisition::Kind;
  std::lock_guard lock(inner_->mutex);
  auto [found, inserted] = inner_->delete_fences.try_emplace(fence.blob, fence.run_id);
  if (inserted) return {Acquisition::Acquired, fence};
  if (found->second == fence.run_id) return {Acquisition::AlreadyHeld, fence};
  return {Acquisition::HeldByOtherRun, std::nullopt};
}

std::expected<bool, BlobPublicationError> ProcessLocalBlobPublicationCoordinator::check_quiescent(
    const BlobDeleteFence& fence) {
  const base::Instant now = inner_->clock->monotonic_now();
  std::lock_guard lock(inner_->mutex);
  if (!inner_->fence_held(fence)) return fail(ErrorKind::StaleDeleteFence);
  bool quiescent = !inner_->references.contains(fence.blob);
  for (auto& [id, record] : inner_->permits) {
    if (record.identity.blob != fence.blob) continue;
    record.observe_expiry(now);
    if (record.status == Status::Reserved || record.status == Status::InFlight) quiescent = false;
  }
  return quiescent;
}

std::expected<FencedBlobInspection, BlobPublicationError> ProcessLocalBlobPublicationCoordinator::inspect_fenced_blob(
    const BlobDeleteFence& fence) {
  {
    std::lock_guard lock(inner_->mutex);
    if (!inner_->fence_held(fence)) return fail(ErrorKind::StaleDeleteFence);
  }
  return inner_->inspect(fence.blob);
}

std::expected<void, BlobPublicationError> ProcessLocalBlobPublicationCoordinator::delete_blob(
    const BlobDeleteFence& fence) {
  auto quiescent = check_quiescent(fence);
  if (!quiescent) return std::unexpected(std::move(quiescent).error());
  if (!*quiescent) return fail(ErrorKind::DeleteFenceNotQuiescent);
  // Under the fence nothing new starts on the blob, so the check stays true.
  auto path = inner_->path_of(fence.blob);
  if (!path) return std::unexpected(std::move(path).error());
  auto deleted = inner_->store->delete_object(*path);
  if (!deleted && deleted.error().kind() != objstore::ErrorKind::NotFound) {
    return std::unexpected(BlobPublicationError::object_store_failure(deleted.error()));
  }
  return {};
}

std::expected<void, BlobPublicationError> ProcessLocalBlobPublicationCoordinator::finish_delete(
    const BlobDeleteFence& fence, const BlobDeleteFence& confirm) {
  if (fence != confirm) return fail(ErrorKind::StaleDeleteFence);
  std::lock_guard lock(inner_->mutex);
  if (inner_->fence_held(fence)) inner_->delete_fences.erase(fence.blob);
  return {};
}

}  // namespace quarn::db::index_v2::blob_publication
