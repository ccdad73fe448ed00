// The in-process blob publication coordinator: permits, reservations, delete
// fences and reference counts of one database live in this process's memory,
// shared by every handle of the database. A restart forgets them all.
//
// The state lock is held only for map work, never across an object-store
// call or a wait. A Reserved permit expires when it is next examined at or
// after its time to live; there is no timer.
//
// An upload runs as a job of a shared pool and owns what it uses (the
// coordinator's inner record and the payload), so it ends even when every
// publisher stopped waiting. The publisher that started it waits on its job
// (running it inline while it is still queued); others wait on the permit's
// signal. Every wait also ends on the caller's stop token.
//
// Thread-safety: safe for concurrent access; copies of the handle share one
// state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/clock.h"
#include "db/index_v2/blob_publication/coordinator.h"
#include "objstore/object_store.h"
#include "runtime/thread_pool.h"

namespace quarn::db::index_v2::blob_publication {

// The three durations, in milliseconds. Only the reservation's time to live
// is read; the other two are carried for the callers that configure them.
struct BlobCoordinatorConfig {
  std::uint64_t reservation_ttl_ms = 0;
  std::uint64_t delete_fence_ttl_ms = 0;
  std::uint64_t wait_interval_ms = 0;
};

class ProcessLocalBlobPublicationCoordinator final : public BlobPublicationCoordinator {
 public:
  // What tests replace: the clock (monotonic by default) and the pool the
  // uploads run on (one process-wide pool by default).
  struct Runtime {
    std::shared_ptr<const base::Clock> clock;
    std::shared_ptr<runtime::ThreadPool> pool;
  };

  // Coordinates blobs of `store` under the object prefix `prefix` (the
  // database name). Checks nothing and cannot fail.
  static std::shared_ptr<ProcessLocalBlobPublicationCoordinator> create(
      std::shared_ptr<objstore::ObjectStore> store, std::string prefix, std::uint64_t reservation_ttl_ms,
      std::uint64_t delete_fence_ttl_ms, std::uint64_t wait_interval_ms);
  static std::shared_ptr<ProcessLocalBlobPublicationCoordinator> create(
      std::shared_ptr<objstore::ObjectStore> store, std::string prefix, BlobCoordinatorConfig config,
      Runtime runtime);

  ProcessLocalBlobPublicationCoordinator(std::shared_ptr<objstore::ObjectStore> store, std::string prefix,
                                         std::uint64_t reservation_ttl_ms, std::uint64_t delete_fence_ttl_ms,
                                         std::uint64_t wait_interval_ms);
  ProcessLocalBlobPublicationCoordinator(std::shared_ptr<objstore::ObjectStore> store, std::string prefix,
                                         BlobCoordinatorConfig config, Runtime runtime);

  std::expected<model::BlobPublicationPermitId, BlobPublicationError> reserve(const BlobRef& blob,
                                                                              const base::Uuid& intent_id,
                                                                              const base::Uuid& owner_id) override;
  std::expected<void, BlobPublicationError> validate_for(const model::BlobPublicationPermitId& permit_id) override;
  std::expected<BlobPublicationStatus, BlobPublicationError> publish(const model::BlobPublicationPermitId& permit_id,
                                                                     std::shared_ptr<const base::Bytes> payload,
                                                                     std::stop_token stop) override;
  std::expected<BlobPublicationStatus, BlobPublicationError> publication_status(
      const model::BlobPublicationPermitId& permit_id) override;
  std::expected<void, BlobPublicationError> release(const model::BlobPublicationPermitId& permit_id,
                                                    const BlobReleaseAuthority& authority) override;

  std::expected<BlobReferenceGuard, BlobPublicationError> validate_reference(const BlobRef& blob) override;
  BlobDeleteFenceAcquisition begin_delete(const BlobDeleteFence& fence) override;
  std::expected<bool, BlobPublicationError> check_quiescent(const BlobDeleteFence& fence) override;
  std::expected<FencedBlobInspection, BlobPublicationError> inspect_fenced_blob(const BlobDeleteFence& fence) override;
  std::expected<void, BlobPublicationError> delete_blob(const BlobDeleteFence& fence) override;
  std::expected<void, BlobPublicationError> finish_delete(const BlobDeleteFence& fence,
                                                          const BlobDeleteFence& confirm) override;

  const std::shared_ptr<objstore::ObjectStore>& store() const;
  const std::string& prefix() const;
  std::uint64_t reservation_ttl_ms() const;
  std::uint64_t delete_fence_ttl_ms() const;
  std::uint64_t wait_interval_ms() const;

  struct Inner;

 private:
  std::shared_ptr<Inner> inner_;
  // Held here, not in the inner record that upload jobs own: a job must
  // never hold the last reference to the pool it runs on.
  std::shared_ptr<runtime::ThreadPool> pool_;
};

}  // namespace quarn::db::index_v2::blob_publication
