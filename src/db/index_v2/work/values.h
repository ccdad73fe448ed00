// Work values of index builds and of blob collection: applied states, text
// build artifacts, blob-collection candidates, run roots with their phases,
// reachability marks and candidate members.
//
// Thread-safety: plain immutable values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <variant>

#include "base/uuid.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/encoding/v1/keys/global_index_v2_key.h"
#include "db/encoding/v1/keys/index_v2_key.h"
#include "db/index_v2/model/identity.h"
#include "db/index_v2/model/ids.h"
#include "db/index_v2/operation/kinds.h"
#include "db/index_v2/work/error.h"
#include "db/index_v2/work/partition.h"

namespace quarn::db::index_v2::work {

using operation::IndexCursor;

// What a build has applied to one generation for one element; an absent
// payload means nothing is indexed for it.
struct AppliedFamilyState {
  struct Secondary {
    std::optional<encoding::v1::CanonicalSecondaryValue> value;
    friend bool operator==(const Secondary&, const Secondary&) = default;
  };
  struct Vector {
    std::optional<TextPartition> partition;
    friend bool operator==(const Vector&, const Vector&) = default;
  };
  struct Text {
    std::optional<std::pair<TextPartition, model::TextLogicalVersion>> document;
    friend bool operator==(const Text&, const Text&) = default;
  };
  std::variant<Secondary, Vector, Text> family;
  friend bool operator==(const AppliedFamilyState&, const AppliedFamilyState&) = default;
};

struct AppliedEntityStateValue {
  model::IndexId index_id;
  model::IndexGenerationId generation;
  model::IndexElementKind element_kind;
  std::uint64_t element_id;
  AppliedFamilyState family_state;
  friend bool operator==(const AppliedEntityStateValue&, const AppliedEntityStateValue&) = default;
};

// One split produced by a text build step, recorded before it is attached.
struct TextBuildArtifactValue {
  model::IndexId index_id;
  model::IndexGenerationId generation;
  TextPartition partition;
  std::uint32_t artifact;
  SplitRef split;
  model::TextUploadIntentId intent_id;
  friend bool operator==(const TextBuildArtifactValue&, const TextBuildArtifactValue&) = default;
};

// A blob that a generation's cleanup (owner: the operation) or the reclaim
// of an upload (owner: the intent) proposes for collection.
struct BlobGcCandidateValue {
  std::variant<model::IndexOperationId, model::TextUploadIntentId> owner;
  model::IndexId index_id;
  model::IndexGenerationId generation;
  BlobRef blob;
  friend bool operator==(const BlobGcCandidateValue&, const BlobGcCandidateValue&) = default;
};

// The number of one attempt of a reachability pass; never 0.
class GcScanAttempt {
 public:
  static std::expected<GcScanAttempt, IndexWorkModelError> try_new(std::uint64_t value);
  // The attempt of a restarted pass; GcScanAttemptExhausted at the maximum.
  std::expected<GcScanAttempt, IndexWorkModelError> next() const;
  std::uint64_t value() const { return value_; }
  friend auto operator<=>(const GcScanAttempt&, const GcScanAttempt&) = default;

 private:
  explicit GcScanAttempt(std::uint64_t value) : value_(value) {}
  std::uint64_t value_;
};

// The cleanup of a run's reachability marks inside its Delete phase.
struct StaleMarkCleanup {
  struct InProgress {
    std::optional<IndexCursor> cursor;
    friend bool operator==(const InProgress&, const InProgress&) = default;
  };
  struct Complete {
    friend bool operator==(const Complete&, const Complete&) = default;
  };
  std::variant<InProgress, Complete> state;
  friend bool operator==(const StaleMarkCleanup&, const StaleMarkCleanup&) = default;
};

// The phases of a run, in the order the run passes through them; the
// variant index plus one is the stored tag.
struct BlobGcPhase {
  struct ObserveFences {
    std::optional<IndexCursor> cursor;
    friend bool operator==(const ObserveFences&, const ObserveFences&) = default;
  };
  struct FencesClosed {
    friend bool operator==(const FencesClosed&, const FencesClosed&) = default;
  };
  struct FirstPass {
    base::Uuid writer_epoch;
    GcScanAttempt attempt;
    std::optional<IndexCursor> cursor;
    friend bool operator==(const FirstPass&, const FirstPass&) = default;
  };
  struct SecondPass {
    GcScanAttempt first_pass_attempt;
    base::Uuid writer_epoch;
    GcScanAttempt attempt;
    std::optional<IndexCursor> cursor;
    friend bool operator==(const SecondPass&, const SecondPass&) = default;
  };
  struct Delete {
    GcScanAttempt first_pass_attempt;
    GcScanAttempt second_pass_attempt;
    std::optional<IndexCursor> cursor;
    StaleMarkCleanup stale_mark_cleanup;
    friend bool operator==(const Delete&, const Delete&) = default;
  };
  std::variant<ObserveFences, FencesClosed, FirstPass, SecondPass, Delete> phase;
  friend bool operator==(const BlobGcPhase&, const BlobGcPhase&) = default;
};

// Whose blobs a run collects: a text generation's cleanup or one upload.
struct BlobGcRunOwner {
  struct Generation {
    encoding::v1::DataScope scope;
    model::IndexOperationId operation_id;
    model::IndexId index_id;
    model::IndexGenerationId generation;
    friend bool operator==(const Generation&, const Generation&) = default;
  };
  struct UploadIntent {
    encoding::v1::DataScope scope;
    model::TextUploadIntentId intent_id;
    model::IndexId index_id;
    model::IndexGenerationId generation;
    friend bool operator==(const UploadIntent&, const UploadIntent&) = default;
  };
  std::variant<Generation, UploadIntent> owner;
  friend bool operator==(const BlobGcRunOwner&, const BlobGcRunOwner&) = default;
};

class BlobGcRunRootValue {
 public:
  // ZeroCandidateCount when `candidate_count` is 0.
  static std::expected<BlobGcRunRootValue, IndexWorkModelError> try_new(
      model::BlobGcRunId run_id, BlobGcRunOwner owner, model::BlobGcRunRevision revision,
      std::uint32_t retry_attempt, std::optional<std::uint64_t> retry_deadline, BlobGcPhase phase,
      std::uint32_t candidate_count);

  const model::BlobGcRunId& run_id() const { return run_id_; }
  const BlobGcRunOwner& owner() const { return owner_; }
  model::BlobGcRunRevision revision() const { return revision_; }
  std::uint32_t retry_attempt() const { return retry_attempt_; }
  const std::optional<std::uint64_t>& retry_deadline() const { return retry_deadline_; }
  const BlobGcPhase& phase() const { return phase_; }
  std::uint32_t candidate_count() const { return candidate_count_; }

  friend bool operator==(const BlobGcRunRootValue&, const BlobGcRunRootValue&) = default;

 private:
  BlobGcRunRootValue(model::BlobGcRunId run_id, BlobGcRunOwner owner,
                     model::BlobGcRunRevision revision, std::uint32_t retry_attempt,
                     std::optional<std::uint64_t> retry_deadline, BlobGcPhase phase,
                     std::uint32_t candidate_count)
      : run_id_(run_id),
        owner_(std::move(owner)),
        revision_(revision),
        retry_attempt_(retry_attempt),
        retry_deadline_(retry_deadline),
        phase_(std::move(phase)),
        candidate_count_(candidate_count) {}

  model::BlobGcRunId run_id_;
  BlobGcRunOwner owner_;
  model::BlobGcRunRevision revision_;
  std::uint32_t retry_attempt_;
  std::optional<std::uint64_t> retry_deadline_;
  BlobGcPhase phase_;
  std::uint32_t candidate_count_;
};

// 1 Collect when both completed passes found no reference, 2 Retain
// otherwise.
enum class BlobGcDisposition : std::uint8_t { Collect = 1, Retain = 2 };

struct BlobGcCandidateMemberValue {
  struct Pending {
    std::optional<IndexCursor> cursor;
    friend bool operator==(const Pending&, const Pending&) = default;
  };
  struct Committed {
    BlobGcDisposition disposition;
    friend bool operator==(const Committed&, const Committed&) = default;
  };
  model::BlobGcRunId run_id;
  BlobRef blob;
  std::variant<Pending, Committed> state;
  friend bool operator==(const BlobGcCandidateMemberValue&,
                         const BlobGcCandidateMemberValue&) = default;
};

struct BlobGcReachabilityMarkValue {
  model::BlobGcRunId run_id;
  encoding::v1::BlobGcPass pass;
  GcScanAttempt attempt;
  std::array<std::uint8_t, 32> blob_hash;
  bool reachable;
  friend bool operator==(const BlobGcReachabilityMarkValue&,
                         const BlobGcReachabilityMarkValue&) = default;
};

// The value of the global rows of a run.
struct BlobGcEntryValue {
  std::variant<BlobGcRunRootValue, BlobGcReachabilityMarkValue, BlobGcCandidateMemberValue> entry;
  friend bool operator==(const BlobGcEntryValue&, const BlobGcEntryValue&) = default;
};

}  // namespace quarn::db::index_v2::work
