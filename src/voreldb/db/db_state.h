// The writer's in-memory state: the mutable memtable, the frozen memtables
// waiting for level 0 and the working copy of the manifest.
//
// Everything except the mutable memtable lives in one immutable snapshot,
// `COWDbState`. A change copies the snapshot, edits the copy and publishes
// it (copy on write); readers take a `DbStateView` of two shared handles and
// read without a lock.
//
// Thread-safety: `DbState` is thread-compatible; the writer keeps it in a
// `GuardedDbState`, whose lock callers take around every access: shared to
// take a view, exclusive for `modify`, `freeze_memtable`,
// `merge_remote_manifest` and the memtable swap of replay. A published
// `COWDbState` is never changed, so views are safe for concurrent access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "voreldb/manifest/manifest.h"
#include "voreldb/memtable/memtable.h"
#include "voreldb/reader/db_state_reader.h"
#include "voreldb/tablestore/sst_view.h"
#include "voreldb/txn_obj/transactional_object.h"

namespace voreldb {

struct COWDbState {
  DirtyObject<Manifest> manifest;
  ImmutableMemtableQueue imm_memtable;  // newest at the front
};

class DbState;

// One modification in progress: a private copy of the published snapshot.
class StateModifier {
 public:
  COWDbState state;

  // Publishes `state` in place of the snapshot it was copied from.
  void finish();

 private:
  friend class DbState;
  StateModifier(COWDbState copy, DbState& owner) : state(std::move(copy)), owner_(&owner) {}
  DbState* owner_;
};

// A reader's snapshot of the state.
class DbStateView final : public DbStateReader {
 public:
  DbStateView(std::shared_ptr<KVTable> memtable, std::shared_ptr<const COWDbState> state)
      : memtable_(std::move(memtable)), state_(std::move(state)) {}

  std::shared_ptr<KVTable> memtable() const override { return memtable_; }
  const ImmutableMemtableQueue& imm_memtable() const override { return state_->imm_memtable; }
  const ManifestCore& core() const override { return state_->manifest.value.core; }
  const std::shared_ptr<const COWDbState>& state() const { return state_; }

 private:
  std::shared_ptr<KVTable> memtable_;
  std::shared_ptr<const COWDbState> state_;
};

class DbState {
 public:
  explicit DbState(DirtyObject<Manifest> manifest);

  const WritableKVTable& memtable() const { return memtable_; }
  WritableKVTable& memtable() { return memtable_; }
  const std::shared_ptr<const COWDbState>& state() const { return state_; }
  DbStateView view() const { return DbStateView(memtable_.table(), state_); }

  // Runs `f` on a copy of the snapshot and publishes the copy. When `f`
  // returns an error result nothing is published: a half-applied change
  // (say, memtables dropped from the queue before the level-0 views that
  // replace them were added) would hide rows from readers.
  template <class F>
  auto modify(F&& f) -> std::invoke_result_t<F, StateModifier&> {
    StateModifier modifier(*state_, *this);
    using Result = std::invoke_result_t<F, StateModifier&>;
    if constexpr (std::is_void_v<Result>) {
      f(modifier);
      modifier.finish();
    } else {
      Result result = f(modifier);
      if (succeeded(result)) modifier.finish();
      return result;
    }
  }

  // Moves the mutable memtable to the front of the frozen queue, recording
  // the id of the most recently flushed WAL table, and starts a new one.
  void freeze_memtable(std::uint64_t recent_flushed_wal_id);

  // Replaces the mutable memtable (replay installs a rebuilt table).
  // REQUIRES: the current memtable is empty.
  void replace_memtable(std::shared_ptr<KVTable> table);

  // Takes into the working manifest what others may have changed in the
  // stored one (sorted runs, compaction markers, checkpoints, external
  // databases, epochs and the version id) and keeps what only the writer
  // changes.
  void merge_remote_manifest(const DirtyObject<Manifest>& remote);

 private:
  friend class StateModifier;

  template <class R>
  static bool succeeded(const R& result) {
    if constexpr (requires { result.has_value(); }) {
      return result.has_value();
    } else {
      return true;
    }
  }

  WritableKVTable memtable_;
  std::shared_ptr<const COWDbState> state_;
};

// The state behind its read-write lock, shared by the writer's components.
struct GuardedDbState {
  explicit GuardedDbState(DirtyObject<Manifest> manifest) : state(std::move(manifest)) {}

  DbStateView view() const {
    std::shared_lock lock(mutex);
    return state.view();
  }

  mutable std::shared_mutex mutex;
  DbState state;  // guarded by mutex
};

// The largest number of level-0 views whose effective ranges share one key
// position; ranges that touch at one included key overlap.
std::size_t max_l0_overlap(const std::deque<SsTableView>& l0);

// The key-prefix segments the mutable and the frozen memtables of a view have
// written into; empty when the manifest names no segment extractor.
SegmentSet collect_touched_segments(const DbStateReader& view);

}  // namespace voreldb
