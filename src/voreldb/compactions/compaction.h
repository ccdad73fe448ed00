// Compaction records: what each compaction reads and writes, how far it got,
// which worker holds it and how it is split into subcompactions. All records
// of a database live in the compactions file (`Compactions`), which the
// compactor, its workers and the garbage collector share.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/ulid.h"
#include "voreldb/bytes_range.h"
#include "voreldb/tablestore/sst_id.h"

namespace voreldb {

class ManifestCore;
struct SortedRun;
struct SsTableView;

// In declaration order. The compactions file stores other byte values
// (see compactions_codec.h); conversions go by name.
enum class CompactionStatus : std::uint8_t { Submitted, Scheduled, Running, Compacted, Completed, Failed };

std::string_view debug_name(CompactionStatus status);
// Submitted, Scheduled, Running or Compacted.
inline bool is_active(CompactionStatus status) { return status <= CompactionStatus::Compacted; }
// Completed or Failed.
inline bool is_finished(CompactionStatus status) { return !is_active(status); }

// One source of a compaction: a sorted run by id or a level-0 view by its
// own ULID (not its table's).
class SourceId {
 public:
  enum class Kind : std::uint8_t { SortedRun, SstView };

  static SourceId sorted_run(std::uint32_t id) { return SourceId(Kind::SortedRun, id, {}); }
  static SourceId sst_view(quarn::base::Ulid id) { return SourceId(Kind::SstView, 0, id); }

  Kind kind() const { return kind_; }
  std::uint32_t run_id() const { return run_id_; }
  const quarn::base::Ulid& view_id() const { return view_id_; }

  // "7" for a run, "l0" for a view.
  std::string display() const;
  // SortedRun(7) or SstView(01H...)
  std::string debug_string() const;

  friend bool operator==(const SourceId&, const SourceId&) = default;

 private:
  SourceId(Kind kind, std::uint32_t run_id, quarn::base::Ulid view_id)
      : kind_(kind), run_id_(run_id), view_id_(view_id) {}
  Kind kind_;
  std::uint32_t run_id_;
  quarn::base::Ulid view_id_;
};

struct TieredCompactionSpec {
  quarn::base::Bytes segment;  // empty for the root tree
  std::vector<SourceId> sources;
  std::uint32_t destination = 0;

  friend bool operator==(const TieredCompactionSpec&, const TieredCompactionSpec&) = default;
};

struct DrainSegmentSpec {
  quarn::base::Bytes segment;
  std::vector<SourceId> sources;

  friend bool operator==(const DrainSegmentSpec&, const DrainSegmentSpec&) = default;
};

class CompactionSpec {
 public:
  CompactionSpec(TieredCompactionSpec spec) : spec_(std::move(spec)) {}  // NOLINT: like a variant
  CompactionSpec(DrainSegmentSpec spec) : spec_(std::move(spec)) {}      // NOLINT

  bool is_tiered() const { return std::holds_alternative<TieredCompactionSpec>(spec_); }
  const TieredCompactionSpec* tiered() const { return std::get_if<TieredCompactionSpec>(&spec_); }
  const DrainSegmentSpec* drain() const { return std::get_if<DrainSegmentSpec>(&spec_); }
  const quarn::base::Bytes& segment() const;
  const std::vector<SourceId>& sources() const;
  std::optional<std::uint32_t> destination() const;

  // "[seg=b\"a\"] [\"l0\", \"3\"] -> SR(3)", "[\"l0\"] -> SR(0)", "[seg=b\"a\"] drain [\"l0\"]"
  std::string display() const;
  // Tiered(TieredCompactionSpec { segment: b"a", sources: [SortedRun(3)], destination: 3 })
  std::string debug_string() const;

  friend bool operator==(const CompactionSpec&, const CompactionSpec&) = default;

 private:
  std::variant<TieredCompactionSpec, DrainSegmentSpec> spec_;
};

struct WorkerSpec {
  std::string worker_id;
  std::uint64_t last_heartbeat_ms = 0;

  friend bool operator==(const WorkerSpec&, const WorkerSpec&) = default;
};

struct Subcompaction {
  BytesRange range;
  std::vector<SsTableHandle> output_ssts;  // in key order, only ever extended

  static Subcompaction new_subcompaction(BytesRange range) { return Subcompaction{std::move(range), {}}; }
  // REQUIRES: `list` begins with the current output tables.
  void set_output_ssts(std::vector<SsTableHandle> list);

  friend bool operator==(const Subcompaction&, const Subcompaction&) = default;
};

struct CompactionContext {
  std::optional<std::uint64_t> retention_min_seq;
  std::vector<Subcompaction> subcompactions;

  friend bool operator==(const CompactionContext&, const CompactionContext&) = default;
};

// None, or Some(CompactionContext { retention_min_seq: ..., subcompactions: [...] })
std::string debug_string(const std::optional<CompactionContext>& ctx);

struct Compaction {
  quarn::base::Ulid id;
  CompactionSpec spec;
  std::uint64_t bytes_processed = 0;  // progress; not stored
  CompactionStatus status = CompactionStatus::Submitted;
  std::vector<SsTableHandle> output_ssts;
  std::optional<WorkerSpec> worker;
  std::optional<CompactionContext> ctx;

  // A new record: Submitted, no progress, outputs, worker or context.
  static Compaction new_compaction(quarn::base::Ulid id, CompactionSpec spec) {
    return Compaction{id, std::move(spec), 0, CompactionStatus::Submitted, {}, std::nullopt, std::nullopt};
  }

  // Failed also clears the context.
  void set_status(CompactionStatus next);
  void set_worker(std::optional<WorkerSpec> next) { worker = std::move(next); }
  // Replaces the context; once set, a context may only be extended (same
  // retention bound, same subcompaction ranges, output tables appended).
  // Anything else is a program fault.
  void set_ctx(std::optional<CompactionContext> next);
  // Why `set_ctx(next)` would be refused (the fault's message), or none when
  // it may be set. For contexts read from files other processes write.
  std::optional<std::string_view> ctx_change_fault(const std::optional<CompactionContext>& next) const;
  // Replaces the context without checks (records rebuilt from stored data).
  Compaction with_ctx(std::optional<CompactionContext> next) &&;

  // Copies of the sorted runs among the sources, in source order, from the
  // tree of the compaction's segment; sources the tree lacks are skipped, and a
  // missing tree gives none.
  std::vector<SortedRun> get_sorted_runs(const ManifestCore& core) const;
  // The same for the level-0 views among the sources, matched by view id.
  std::vector<SsTableView> get_l0_sst_views(const ManifestCore& core) const;

  std::string display() const;
  // Compaction { id: 01H..., spec: ..., status: Running, ... }
  std::string debug_string() const;

  friend bool operator==(const Compaction&, const Compaction&) = default;
};

// The content of one compactions-file version.
struct Compactions {
  std::uint64_t compactor_epoch = 0;
  std::map<quarn::base::Ulid, Compaction> recent_compactions;  // by id, ascending

  // The records keyed by id; a later record with the same id wins.
  Compactions with_compactions(std::vector<Compaction> compactions) &&;
  // Keeps every active record and only the finished record with the
  // greatest id.
  void retain_active_and_last_finished();

  friend bool operator==(const Compactions&, const Compactions&) = default;
};

// A compactions-file content with the version it was read from.
struct VersionedCompactions {
  std::uint64_t id = 0;
  Compactions compactions;

  friend bool operator==(const VersionedCompactions&, const VersionedCompactions&) = default;
};

}  // namespace voreldb
