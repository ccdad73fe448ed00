// The manifest in memory: the durable description of a database's storage.
//
// A `Manifest` records the LSM tree of the root key space and of every
// key-prefix segment (level-0 table views, newest first, and sorted runs),
// how far the write-ahead log is covered by level 0, checkpoints that pin
// manifest versions, external databases a clone still reads tables from, and
// the epochs of the writer and the compactor that own it.
//
// The writer and the compactor change different parts of one manifest: the
// writer adds level-0 views and segments, the compactor consumes level-0 views
// and rewrites sorted runs. Each side refreshes its copy by merging in the
// other side's latest version (`merge_writer_and_compactor` and the segment
// merges below).
//
// Trees are shared between copies of a manifest by reference count; an
// operation that changes a tree first makes it exclusive to the copy being
// changed (`tree_mut`, `maybe_insert_tree`), so copying a manifest is cheap
// and other copies never see the change.
//
// Thread-safety: a value type. A manifest is changed only by its owner;
// shared trees are never changed while shared.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/ulid.h"
#include "base/uuid.h"
#include "objstore/path.h"
#include "voreldb/bytes_range.h"
#include "voreldb/error.h"
#include "voreldb/manifest/sequence_tracker.h"
#include "voreldb/prefix_extractor.h"
#include "voreldb/tablestore/sst_view.h"

namespace voreldb {

struct LsmTreeState {
  std::optional<quarn::base::Ulid> last_compacted_l0_sst_view_id;
  std::optional<quarn::base::Ulid> last_compacted_l0_sst_id;
  std::deque<SsTableView> l0;  // newest first
  std::vector<SortedRun> compacted;

  bool is_empty() const { return l0.empty() && compacted.empty(); }
  std::size_t total_ssts() const;

  // On the writer's tree W with the compactor's tree C: C's markers and
  // sorted runs, and W's level-0 views newer than the first view C consumed.
  LsmTreeState merge_writer_and_compactor(const LsmTreeState& compactor) const;

  std::string debug_string() const;
  friend bool operator==(const LsmTreeState&, const LsmTreeState&) = default;
};

using SharedLsmTree = std::shared_ptr<LsmTreeState>;

struct Segment {
  quarn::base::Bytes prefix;  // non-empty
  SharedLsmTree tree;

  friend bool operator==(const Segment& a, const Segment& b) {
    return a.prefix == b.prefix && *a.tree == *b.tree;
  }
};

struct Checkpoint {
  quarn::base::Uuid id;
  std::uint64_t manifest_id = 0;
  std::optional<quarn::base::SystemTime> expire_time;
  quarn::base::SystemTime create_time{};
  std::optional<std::string> name;

  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

struct ExternalDb {
  std::string path;
  quarn::base::Uuid source_checkpoint_id;
  std::optional<quarn::base::Uuid> final_checkpoint_id;
  std::vector<SsTableId> sst_ids;

  friend bool operator==(const ExternalDb&, const ExternalDb&) = default;
};

class ManifestCore {
 public:
  // initialized, an empty root tree, no segments, next WAL id 1, replay
  // after WAL id 0, the smallest clock tick, an empty tracker.
  ManifestCore();
  static ManifestCore new_with_wal_object_store(std::optional<std::string> uri);

  bool initialized = true;
  std::vector<Segment> segments;  // sorted by prefix; the prefixes form an antichain
  std::optional<std::string> segment_extractor_name;
  std::uint64_t next_wal_sst_id = 1;
  std::uint64_t replay_after_wal_id = 0;
  std::int64_t last_l0_clock_tick = INT64_MIN;
  std::uint64_t last_l0_seq = 0;
  std::uint64_t recent_snapshot_min_seq = 0;
  SequenceTracker sequence_tracker = SequenceTracker::with_config();
  std::vector<Checkpoint> checkpoints;
  std::optional<std::string> wal_object_store_uri;

  // The root tree (every key outside all segments).
  const LsmTreeState& tree() const { return *tree_; }
  const SharedLsmTree& shared_tree() const { return tree_; }
  // The root tree made exclusive to this core.
  LsmTreeState& tree_mut();
  void set_tree(LsmTreeState tree) { tree_ = std::make_shared<LsmTreeState>(std::move(tree)); }
  void set_shared_tree(SharedLsmTree tree) { tree_ = std::move(tree); }

  // The root tree, then each segment's tree in prefix order.
  std::vector<const LsmTreeState*> trees() const;
  // The same paired with their prefixes; the root comes first with "".
  std::vector<std::pair<quarn::base::ByteView, const LsmTreeState*>> trees_with_prefix() const;
  // Every view of every tree: per tree its level-0 views front to back,
  // then the views of each run.
  std::vector<const SsTableView*> all_sst_views() const;

  // The root tree for "", the tree of the segment with exactly `prefix`, or none.
  const LsmTreeState* tree_for_segment(quarn::base::ByteView prefix) const;
  LsmTreeState* tree_for_segment_mut(quarn::base::ByteView prefix);
  // The tree of `prefix`, inserting an empty segment when none exists;
  // InvalidSegmentPrefix when the new prefix would nest with an existing one.
  std::expected<LsmTreeState*, VorelDBError> maybe_insert_tree(quarn::base::ByteView prefix);
  std::expected<void, VorelDBError> check_segment_prefix_antichain(quarn::base::ByteView prefix) const;
  // The contiguous run of segments whose keys can fall into `range`.
  std::span<const Segment> select_segments(const BytesRange& range) const;

  const Checkpoint* find_checkpoint(const quarn::base::Uuid& id) const;

  std::expected<void, VorelDBError> validate_extractor_configuration(const PrefixExtractor* extractor) const;
  std::expected<void, VorelDBError> validate_wal_object_store_uri(const std::optional<std::string>& configured) const;

  // Writes the root tree's layout to the debug log of "voreldb::manifest".
  void log_db_runs() const;

  friend bool operator==(const ManifestCore& a, const ManifestCore& b);

 private:
  // Index of the segment with exactly `prefix`, or its insertion position.
  std::pair<std::size_t, bool> find_segment(quarn::base::ByteView prefix) const;

  SharedLsmTree tree_;
};

struct Manifest {
  std::vector<ExternalDb> external_dbs;
  ManifestCore core;
  std::uint64_t writer_epoch = 0;
  std::uint64_t compactor_epoch = 0;

  // Every table of every external database, mapped to that database's root
  // (a later entry for the same id wins). Paths that are no valid object
  // path are left out.
  std::unordered_map<SsTableId, quarn::objstore::Path> external_ssts() const;
  // Keeps in each external database only the ids some tree still refers to.
  void prune_external_sst_ids();

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

struct VersionedManifest {
  std::uint64_t id = 0;
  Manifest manifest;

  friend bool operator==(const VersionedManifest&, const VersionedManifest&) = default;
};

// The compactor merging the writer's latest segments into its own: every
// writer segment stays (even with an empty merged tree); a compactor-only
// segment must be empty and is dropped.
std::vector<Segment> merge_segments_from_writer(const std::vector<Segment>& compactor,
                                                const std::vector<Segment>& writer);
// The writer merging the compactor's latest segments into its own; segments
// whose merged tree is empty are dropped.
std::vector<Segment> merge_segments_from_compactor(const std::vector<Segment>& writer,
                                                   const std::vector<Segment>& compactor);

}  // namespace voreldb
