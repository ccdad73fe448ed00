// The size-tiered compaction scheduler.
//
// In every LSM tree (the root tree and each segment's) it merges the oldest
// level-0 views into a new sorted run once there are enough of them, and
// merges a stretch of adjacent sorted runs of similar size into the oldest
// of them. "Similar" is a size ratio: walking from newer to older runs, a run
// joins while its size is at most `include_size_threshold` times the
// smallest size so far. The scheduler never takes a source or destination
// that an active compaction of the same tree uses, and never lets active
// plus proposed compactions exceed `max_concurrent_compactions`.
//
// Thread-safety: stateless between calls; shared read-only.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "voreldb/compactor/compaction_scheduler.h"

namespace voreldb {

inline constexpr std::string_view kSizeTieredLogTarget = "voreldb::size_tiered_compaction";

// The largest size that fits under `n` at `threshold`: t × n multiplied in
// 32-bit floats (n rounded to a float first) and truncated toward zero. A
// NaN or negative product gives 0, one of 2^64 or more the largest u64.
std::uint64_t include_size_bound(float threshold, std::uint64_t n);
inline bool fits_under(std::uint64_t size, std::uint64_t n, float threshold) {
  return size <= include_size_bound(threshold, n);
}

struct CompactionSource {
  SourceId source;
  std::uint64_t size = 0;

  friend bool operator==(const CompactionSource&, const CompactionSource&) = default;
};

struct SourceIdHash {
  std::size_t operator()(const SourceId& id) const;
};

// The working state of `propose` for one tree.
struct TreeState {
  std::vector<CompactionSource> l0_sources;  // newest first
  std::vector<CompactionSource> sr_sources;  // ids descending
  quarn::base::Bytes segment;
  // Sources and destinations of active compactions of this tree and of the
  // proposals made so far.
  std::unordered_set<SourceId, SourceIdHash> in_use;
  // The run `build_compactable_run` builds without a tree state from each
  // sorted run, by its id.
  std::unordered_map<std::uint32_t, std::deque<CompactionSource>> runs_by_sr;
  std::uint64_t max_compaction_sources = 0;
  float include_size_threshold = 0;

  // Whether `run` into `destination` may be proposed: nothing of it in use,
  // and the next older source (if any) either too large to have joined or
  // itself the start of a run that can still grow.
  bool check_compaction(std::span<const CompactionSource> run, std::uint32_t destination,
                        const CompactionSource* next) const;
};

// The run of sorted runs that starts at `start` and takes each following
// run while it fits under the smallest size so far. With a tree state every
// step must also pass `check_compaction`.
std::deque<CompactionSource> build_compactable_run(std::span<const CompactionSource> sources, std::size_t start,
                                                   const TreeState* state, float threshold);

class SizeTieredCompactionScheduler final : public CompactionScheduler {
 public:
  // REQUIRES: min_compaction_sources >= 1, max_compaction_sources >= 2 (the
  // supplier corrects smaller values).
  SizeTieredCompactionScheduler(SizeTieredCompactionSchedulerOptions options, std::uint64_t max_concurrent_compactions);

  std::vector<CompactionSpec> propose(const CompactorStateView& view) const override;
  std::expected<void, Error> validate(const CompactorStateView& view, const CompactionSpec& spec) const override;

  const SizeTieredCompactionSchedulerOptions& options() const { return options_; }
  std::uint64_t max_concurrent_compactions() const { return max_concurrent_compactions_; }

 private:
  SizeTieredCompactionSchedulerOptions options_;
  std::uint64_t max_concurrent_compactions_;
};

class SizeTieredCompactionSchedulerSupplier final : public CompactionSchedulerSupplier {
 public:
  // Parses the scheduler options of `options`; a minimum of 0 becomes 1 and
  // a maximum below 2 becomes 2, each with a warning.
  std::unique_ptr<CompactionScheduler> compaction_scheduler(const CompactorOptions& options) const override;
};

}  // namespace voreldb
