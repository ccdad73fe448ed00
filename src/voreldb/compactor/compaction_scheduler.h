// The contract between the compactor and the policy that chooses
// compactions: propose specs to start, validate submitted specs, and turn
// explicit requests into specs.
//
// Thread-safety: schedulers are shared read-only; every call works on a view
// nobody else changes.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "voreldb/compactions/compaction.h"
#include "voreldb/compactor/compactor_state_protocols.h"
#include "voreldb/config/settings.h"
#include "voreldb/public_error.h"

namespace voreldb {

inline constexpr std::string_view kCompactorLogTarget = "voreldb::compactor";

// What `generate` is asked for: an explicit spec, every tree fully, or one
// segment's tree fully.
struct CompactionRequest {
  struct Full {
    friend bool operator==(const Full&, const Full&) = default;
  };
  struct FullSegment {
    quarn::base::Bytes segment;
    friend bool operator==(const FullSegment&, const FullSegment&) = default;
  };
  std::variant<CompactionSpec, Full, FullSegment> request;
};

class CompactionScheduler {
 public:
  virtual ~CompactionScheduler() = default;

  // The tiered specs to start now, in the order they were chosen.
  virtual std::vector<CompactionSpec> propose(const CompactorStateView& view) const = 0;
  // Accepts or rejects one spec (kind Invalid).
  virtual std::expected<void, Error> validate(const CompactorStateView& view, const CompactionSpec& spec) const = 0;
  // Specs for a request, unvalidated: the requested spec itself, or a full merge of
  // the sorted runs of every tree (or of one segment's tree). A segment
  // without a tree, or without sorted runs, fails with InvalidCompaction.
  virtual std::expected<std::vector<CompactionSpec>, Error> generate(const CompactorStateView& view,
                                                                      const CompactionRequest& request) const;
};

class CompactionSchedulerSupplier {
 public:
  virtual ~CompactionSchedulerSupplier() = default;
  virtual std::unique_ptr<CompactionScheduler> compaction_scheduler(const CompactorOptions& options) const = 0;
};

// A merge of every sorted run of `tree` into its oldest one; none when the
// tree has no sorted run. Level-0 views never take part.
std::optional<CompactionSpec> plan_full_tree(quarn::base::ByteView segment, const LsmTreeState& tree);

}  // namespace voreldb
