// Transactional objects: optimistic read-modify-write of a sequence's latest
// version, with epoch fencing.
//
// A `SimpleTransactionalObject` holds the latest version it read or wrote
// and its id. A change is made on a `DirtyObject` (a copy with the id it was
// made from) and installed as the next version only if no other process
// installed it first; the loser gets ObjectVersionExists, re-reads and, in
// `maybe_apply_update`, runs its mutator again on the winner's value, so a
// mutator must be a pure function of the value it is given.
//
// A `FenceableTransactionalObject` adds ownership: the value carries an epoch,
// a new owner writes a version with a higher epoch, and from then on every
// holder of an older epoch fails with Fenced when it refreshes, prepares a
// change or updates. A stale owner's write first loses the race for the next
// id (the new owner took it); the refresh that follows sees the newer epoch.
//
// Retries after lost races wait the sequence's retry delay and stop when its
// stop token is requested (retry_policy.h).
//
// Thread-safety: thread-compatible; an object belongs to one task at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/logging.h"
#include "base/try.h"
#include "voreldb/txn_obj/sequenced_storage.h"

namespace voreldb {

template <class T>
struct DirtyObject {
  MonotonicId id;
  T value;
};

// What a mutator answers: a failure, nothing to do, or the change to install.
template <class T>
using MutatorResult = std::expected<std::optional<DirtyObject<T>>, SharedErrorSource>;

namespace txn_detail {

// Runs `mutator` and installs its change, refreshing and running it again
// after each lost race.
template <class Object, class F>
TxnResult<void> apply_update_loop(Object& object, const RetryPolicy& retry, F&& mutator) {
  for (;;) {
    auto change = mutator(object);
    if (!change) return std::unexpected(TransactionalObjectError::callback_error(std::move(change.error())));
    if (!*change) return {};
    auto updated = object.update(std::move(**change));
    if (updated) return {};
    if (updated.error().kind() != TransactionalObjectError::Kind::ObjectVersionExists) {
      return std::unexpected(updated.error());
    }
    if (!retry.wait()) return std::unexpected(updated.error());
    QUARN_TRY(object.refresh());
  }
}

}  // namespace txn_detail

template <class T>
class SimpleTransactionalObject {
 public:
  using Store = std::shared_ptr<SequencedStorageProtocol<T>>;

  // The latest version above the boundary, if the sequence has one.
  static TxnResult<std::optional<SimpleTransactionalObject>> try_load(Store store) {
    auto latest = QUARN_TRY(store->try_read_latest());
    if (!latest) return std::nullopt;
    return SimpleTransactionalObject(std::move(store), latest->first, std::move(latest->second));
  }

  // Creates version 1; ObjectVersionExists when it exists already.
  static TxnResult<SimpleTransactionalObject> init(Store store, T value) {
    const MonotonicId id = QUARN_TRY(store->write(std::nullopt, value));
    return SimpleTransactionalObject(std::move(store), id, std::move(value));
  }

  const T& object() const { return value_; }
  MonotonicId id() const { return id_; }
  const Store& store() const { return store_; }

  // Reads the latest version and makes it the held one.
  TxnResult<const T*> refresh() {
    auto latest = QUARN_TRY(store_->try_read_latest());
    // A sequence that had a version has none now.
    if (!latest) return std::unexpected(TransactionalObjectError::bare(TransactionalObjectError::Kind::InvalidObjectState));
    id_ = latest->first;
    value_ = std::move(latest->second);
    return &value_;
  }

  DirtyObject<T> prepare_dirty() const { return DirtyObject<T>{id_, value_}; }

  // Installs the dirty value as the next version. A copy made from an older
  // version fails with ObjectVersionExists without any I/O.
  TxnResult<void> update(DirtyObject<T> dirty) {
    if (dirty.id != id_) return std::unexpected(TransactionalObjectError::bare(TransactionalObjectError::Kind::ObjectVersionExists));
    const MonotonicId id = QUARN_TRY(store_->write(dirty.id, dirty.value));
    id_ = id;
    value_ = std::move(dirty.value);
    return {};
  }

  // F: (SimpleTransactionalObject&) -> MutatorResult<T>.
  template <class F>
  TxnResult<void> maybe_apply_update(F&& mutator) {
    return txn_detail::apply_update_loop(*this, store_->retry_policy(), std::forward<F>(mutator));
  }

 private:
  SimpleTransactionalObject(Store store, MonotonicId id, T value)
      : store_(std::move(store)), id_(id), value_(std::move(value)) {}

  Store store_;
  MonotonicId id_;
  T value_;
};

template <class T>
class FenceableTransactionalObject {
 public:
  using EpochGetter = std::function<std::uint64_t(const T&)>;
  using EpochSetter = std::function<void(T&, std::uint64_t)>;

  // Claims the stored epoch + 1 (recomputed from the version that won after
  // each lost race). ObjectUpdateTimeout when the claim does not finish
  // within `timeout` on `clock`; InvalidObjectState when the stored epoch is
  // already the largest u64.
  static TxnResult<FenceableTransactionalObject> init(SimpleTransactionalObject<T> delegate,
                                                      quarn::base::Duration timeout,
                                                      std::shared_ptr<const quarn::base::Clock> clock,
                                                      EpochGetter getter, EpochSetter setter) {
    return claim(std::move(delegate), timeout, std::move(clock), std::move(getter), std::move(setter),
                 std::nullopt);
  }

  // Claims exactly `epoch`; Fenced when the stored epoch is already at or
  // above it.
  static TxnResult<FenceableTransactionalObject> init_with_epoch(SimpleTransactionalObject<T> delegate,
                                                                 quarn::base::Duration timeout,
                                                                 std::shared_ptr<const quarn::base::Clock> clock,
                                                                 EpochGetter getter, EpochSetter setter,
                                                                 std::uint64_t epoch) {
    return claim(std::move(delegate), timeout, std::move(clock), std::move(getter), std::move(setter), epoch);
  }

  const T& object() const { return delegate_.object(); }
  MonotonicId id() const { return delegate_.id(); }
  std::uint64_t local_epoch() const { return local_epoch_; }
  const SimpleTransactionalObject<T>& delegate() const { return delegate_; }

  TxnResult<const T*> refresh() {
    QUARN_TRY(delegate_.refresh());
    QUARN_TRY(check_epoch());
    return &delegate_.object();
  }

  TxnResult<DirtyObject<T>> prepare_dirty() const {
    QUARN_TRY(check_epoch());
    return delegate_.prepare_dirty();
  }

  TxnResult<void> update(DirtyObject<T> dirty) {
    QUARN_TRY(check_epoch());
    return delegate_.update(std::move(dirty));
  }

  // F: (FenceableTransactionalObject&) -> MutatorResult<T>.
  template <class F>
  TxnResult<void> maybe_apply_update(F&& mutator) {
    return txn_detail::apply_update_loop(*this, delegate_.store()->retry_policy(), std::forward<F>(mutator));
  }

 private:
  FenceableTransactionalObject(SimpleTransactionalObject<T> delegate, std::uint64_t local_epoch, EpochGetter getter,
                               EpochSetter setter)
      : delegate_(std::move(delegate)),
        local_epoch_(local_epoch),
        getter_(std::move(getter)),
        setter_(std::move(setter)) {}

  TxnResult<void> check_epoch() const {
    const std::uint64_t stored = getter_(delegate_.object());
    if (local_epoch_ < stored) return std::unexpected(TransactionalObjectError::bare(TransactionalObjectError::Kind::Fenced));
    if (local_epoch_ > stored) {
      // Stored data went backwards. The bytes come from the object store, so
      // this is refused as an invalid object state rather than stopping.
      quarn::base::logger(kTxnObjLogTarget)
          .error("the stored epoch is lower than the local epoch [stored={}, local={}]", stored, local_epoch_);
      return std::unexpected(TransactionalObjectError::bare(TransactionalObjectError::Kind::InvalidObjectState));
    }
    return {};
  }

  static TxnResult<FenceableTransactionalObject> claim(SimpleTransactionalObject<T> delegate,
                                                       quarn::base::Duration timeout,
                                                       std::shared_ptr<const quarn::base::Clock> clock,
                                                       EpochGetter getter, EpochSetter setter,
                                                       std::optional<std::uint64_t> exact_epoch) {
    using Kind = TransactionalObjectError::Kind;
    const RetryPolicy& retry = delegate.store()->retry_policy();
    const auto deadline = clock->monotonic_now() + timeout;
    for (;;) {
      const std::uint64_t stored = getter(delegate.object());
      if (exact_epoch && stored >= *exact_epoch) return std::unexpected(TransactionalObjectError::bare(Kind::Fenced));
      if (!exact_epoch && stored == std::numeric_limits<std::uint64_t>::max()) {
        // No newer epoch exists: the next one would wrap to 0 and leave the
        // current owner unfenced. The bytes come from the object store.
        quarn::base::logger(kTxnObjLogTarget)
            .error("the stored epoch is the largest possible, no newer epoch can be claimed [stored={}]", stored);
        return std::unexpected(TransactionalObjectError::bare(Kind::InvalidObjectState));
      }
      const std::uint64_t epoch = exact_epoch ? *exact_epoch : stored + 1;
      DirtyObject<T> dirty = delegate.prepare_dirty();
      setter(dirty.value, epoch);
      auto updated = delegate.update(std::move(dirty));
      if (updated) return FenceableTransactionalObject(std::move(delegate), epoch, std::move(getter), std::move(setter));
      if (updated.error().kind() != Kind::ObjectVersionExists) return std::unexpected(updated.error());
      const auto wake = std::min(clock->monotonic_now() + retry.delay, deadline);
      if (!clock->sleep_until(wake, retry.stop)) return std::unexpected(updated.error());
      if (clock->monotonic_now() >= deadline) {
        return std::unexpected(TransactionalObjectError::object_update_timeout(timeout));
      }
      QUARN_TRY(delegate.refresh());
    }
  }

  SimpleTransactionalObject<T> delegate_;
  std::uint64_t local_epoch_;
  EpochGetter getter_;
  EpochSetter setter_;
};

}  // namespace voreldb
