// The compactor's state: its modifiable copy of the manifest and of the
// compactions file, and the rules for accepting, finishing and merging
// compactions against them.
//
// The manifest copy is the compactor's view: it consumes level-0 views and
// rewrites sorted runs; the database writer adds level-0 views and segments,
// which `merge_remote_manifest` takes over from each newer stored version.
// The compactions copy holds every active record plus the most recent
// finished one; workers change records in the stored file and
// `merge_remote_compactions` takes over the moves the acceptance table allows.
//
// Invariant: both copies carry the same compactor epoch.
//
// Thread-safety: a plain value owned by the compactor task.
#pragma once

#include <expected>

#include "base/ulid.h"
#include "voreldb/compactions/compaction.h"
#include "voreldb/error.h"
#include "voreldb/manifest/manifest.h"
#include "voreldb/txn_obj/transactional_object.h"

namespace voreldb {

inline constexpr std::string_view kCompactorStateLogTarget = "voreldb::compactor_state";

// Checks a stored manifest before the compactor merges it over `own`: every
// level-0 view names a compacted table, every tree's sorted runs have
// strictly descending ids, and no segment holding data in `own` is missing
// from `stored`. InvalidDBState (with an error line naming the fault)
// otherwise: stored bytes never stop the process.
std::expected<void, VorelDBError> check_stored_manifest(const Manifest& stored, const Manifest* own = nullptr);

class CompactorState {
 public:
  // REQUIRES: both carry the same compactor epoch.
  CompactorState(DirtyObject<Manifest> manifest, DirtyObject<Compactions> compactions);

  const DirtyObject<Manifest>& manifest() const { return manifest_; }
  const DirtyObject<Compactions>& compactions() const { return compactions_; }

  // Inserts (or replaces, by id) a record unless an active record conflicts:
  // a drain of the same segment for a drain, the same destination for a
  // tiered spec. InvalidCompaction on a conflict, and the record is dropped.
  std::expected<void, VorelDBError> add_compaction(Compaction compaction);

  // Applies a finished tiered compaction: its level-0 views and sorted runs
  // leave the tree and `output` takes its place among the runs; the record
  // becomes Completed. A missing record only logs; a missing segment tree or
  // a tree the finish cannot apply to (stored run ids not descending, a
  // write-ahead-log table under a level-0 source) marks the record Failed and
  // leaves the manifest unchanged.
  void finish_compaction(const quarn::base::Ulid& id, SortedRun output);
  // Applies a finished drain: its sources leave the tree, nothing is added.
  void finish_drain_compaction(const quarn::base::Ulid& id);

  // Takes a newer stored manifest: its level-0 views (trimmed by the
  // compactor's watermarks) and everything outside the trees, with the
  // compactor's own watermarks, sorted runs and write-ahead-log store uri.
  // InvalidDBState when `remote` fails `check_stored_manifest`; the state is
  // then unchanged.
  std::expected<void, VorelDBError> merge_remote_manifest(DirtyObject<Manifest> remote);
  // Takes a newer stored compactions file: remote records replace local
  // ones only by the acceptance table; unknown remote records are added
  // unless Scheduled or Running.
  void merge_remote_compactions(DirtyObject<Compactions> remote);

 private:
  friend class CompactorStateWriter;
  // Moves records between statuses on its ticks.
  friend class CompactorEventHandler;

  // The record with `id`, or nullptr after an error line.
  Compaction* find_compaction(const quarn::base::Ulid& id);
  // Marks the record Failed (context cleared) and prunes finished records.
  void fail_compaction(Compaction& compaction);
  void set_compactions(DirtyObject<Compactions> compactions);

  DirtyObject<Manifest> manifest_;
  DirtyObject<Compactions> compactions_;
};

}  // namespace voreldb
