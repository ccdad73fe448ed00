// Where an index operation stands: the phase its build or drop has reached,
// the resume position of that phase and four counters of the work done.
//
// A build progress is either in one of its family's constructing phases or
// in its aborting mode, which holds the family's cleanup progress; a drop
// progress is the family's cleanup progress. Every phase is a `Phase` tagged
// with its place in its family's phase enumeration.
//
// Thread-safety: plain immutable values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/sha256.h"
#include "db/index_v2/model/ids.h"
#include "db/index_v2/operation/error.h"
#include "db/index_v2/operation/kinds.h"

namespace quarn::db::index_v2::operation {

struct ProgressCounters {
  std::uint64_t entities = 0;
  std::uint64_t input_bytes = 0;
  std::uint64_t output_operations = 0;
  std::uint64_t output_bytes = 0;
  friend bool operator==(const ProgressCounters&, const ProgressCounters&) = default;
};

// A scan over source rows up to and including `upper_bound`; `cursor` is the
// last key already processed, absent before the first step.
struct SourceScanProgress {
  IndexCursor upper_bound;
  std::optional<IndexCursor> cursor;
  ProgressCounters counters;
  friend bool operator==(const SourceScanProgress&, const SourceScanProgress&) = default;
};

// A scan over one key prefix.
struct PrefixScanProgress {
  std::optional<IndexCursor> cursor;
  ProgressCounters counters;
  friend bool operator==(const PrefixScanProgress&, const PrefixScanProgress&) = default;
};

// Draining the readers of a generation.
struct DrainProgress {
  std::optional<std::uint64_t> drain_value;
  ProgressCounters counters;
  friend bool operator==(const DrainProgress&, const DrainProgress&) = default;
};

// A blob-collection pass of a text cleanup.
struct GcProgress {
  std::optional<model::BlobGcRunId> run_id;
  std::optional<IndexCursor> first_cursor;
  std::optional<IndexCursor> second_cursor;
  ProgressCounters counters;
  friend bool operator==(const GcProgress&, const GcProgress&) = default;
};

// A source batch whose split is being uploaded: where the scan stood, and
// where it will stand and what it will have counted once the upload of
// `artifact_key` under `intent_id` is published.
class TextBuildUploadProgress {
 public:
  static std::expected<TextBuildUploadProgress, IndexOperationModelError> try_new(
      SourceScanProgress source, IndexCursor completed_cursor, ProgressCounters completed,
      IndexCursor artifact_key, model::TextUploadIntentId intent_id);

  const SourceScanProgress& source() const { return source_; }
  const IndexCursor& completed_cursor() const { return completed_cursor_; }
  const ProgressCounters& completed() const { return completed_; }
  const IndexCursor& artifact_key() const { return artifact_key_; }
  const model::TextUploadIntentId& intent_id() const { return intent_id_; }

  // The scan after the upload is published: same upper bound, the completed
  // cursor and counters.
  SourceScanProgress completed_source() const;

  friend bool operator==(const TextBuildUploadProgress&, const TextBuildUploadProgress&) = default;

 private:
  TextBuildUploadProgress(SourceScanProgress source, IndexCursor completed_cursor,
                          ProgressCounters completed, IndexCursor artifact_key,
                          model::TextUploadIntentId intent_id)
      : source_(std::move(source)),
        completed_cursor_(std::move(completed_cursor)),
        completed_(completed),
        artifact_key_(std::move(artifact_key)),
        intent_id_(intent_id) {}

  SourceScanProgress source_;
  IndexCursor completed_cursor_;
  ProgressCounters completed_;
  IndexCursor artifact_key_;
  model::TextUploadIntentId intent_id_;
};

// One catch-up batch over the build deltas whose split is being uploaded.
class TextCatchUpUploadProgress {
 public:
  static std::expected<TextCatchUpUploadProgress, IndexOperationModelError> try_new(
      PrefixScanProgress prefix, IndexCursor next_cursor, ProgressCounters completed,
      IndexCursor artifact_key, model::TextUploadIntentId intent_id);

  const PrefixScanProgress& prefix() const { return prefix_; }
  const IndexCursor& next_cursor() const { return next_cursor_; }
  const ProgressCounters& completed() const { return completed_; }
  const IndexCursor& artifact_key() const { return artifact_key_; }
  const model::TextUploadIntentId& intent_id() const { return intent_id_; }

  friend bool operator==(const TextCatchUpUploadProgress&,
                         const TextCatchUpUploadProgress&) = default;

 private:
  TextCatchUpUploadProgress(PrefixScanProgress prefix, IndexCursor next_cursor,
                            ProgressCounters completed, IndexCursor artifact_key,
                            model::TextUploadIntentId intent_id)
      : prefix_(std::move(prefix)),
        next_cursor_(std::move(next_cursor)),
        completed_(completed),
        artifact_key_(std::move(artifact_key)),
        intent_id_(intent_id) {}

  PrefixScanProgress prefix_;
  IndexCursor next_cursor_;
  ProgressCounters completed_;
  IndexCursor artifact_key_;
  model::TextUploadIntentId intent_id_;
};

// A compaction of the build artifacts `input_keys` into one replacement
// artifact whose split is being uploaded.
class TextCompactionUploadProgress {
 public:
  static constexpr std::size_t kMinInputs = 2;
  static constexpr std::size_t kMaxInputs = 1024;
  // The bound on the retained keys: every input and the replacement.
  static constexpr std::size_t kMaxRetainedKeyBytes = 1024 * 1024;

  static std::expected<TextCompactionUploadProgress, IndexOperationModelError> try_new(
      PrefixScanProgress prefix, std::vector<IndexCursor> input_keys, ProgressCounters completed,
      IndexCursor replacement_key, model::TextUploadIntentId intent_id);

  const PrefixScanProgress& prefix() const { return prefix_; }
  const std::vector<IndexCursor>& input_keys() const { return input_keys_; }
  const ProgressCounters& completed() const { return completed_; }
  const IndexCursor& replacement_key() const { return replacement_key_; }
  const model::TextUploadIntentId& intent_id() const { return intent_id_; }

  friend bool operator==(const TextCompactionUploadProgress&,
                         const TextCompactionUploadProgress&) = default;

 private:
  TextCompactionUploadProgress(PrefixScanProgress prefix, std::vector<IndexCursor> input_keys,
                               ProgressCounters completed, IndexCursor replacement_key,
                               model::TextUploadIntentId intent_id)
      : prefix_(std::move(prefix)),
        input_keys_(std::move(input_keys)),
        completed_(completed),
        replacement_key_(std::move(replacement_key)),
        intent_id_(intent_id) {}

  PrefixScanProgress prefix_;
  std::vector<IndexCursor> input_keys_;
  ProgressCounters completed_;
  IndexCursor replacement_key_;
  model::TextUploadIntentId intent_id_;
};

// Validation of one incomplete manifest partition: its root's counts, the
// next page to validate and the splits seen so far.
class TextManifestPartitionValidation {
 public:
  static std::expected<TextManifestPartitionValidation, IndexOperationModelError> try_new(
      const base::Sha256Digest& fingerprint, model::TextManifestRevision root_revision,
      std::uint32_t page_count, std::uint64_t split_count, std::uint32_t next_page,
      std::uint64_t split_total);

  const base::Sha256Digest& fingerprint() const { return fingerprint_; }
  model::TextManifestRevision root_revision() const { return root_revision_; }
  std::uint32_t page_count() const { return page_count_; }
  std::uint64_t split_count() const { return split_count_; }
  std::uint32_t next_page() const { return next_page_; }
  std::uint64_t split_total() const { return split_total_; }

  friend bool operator==(const TextManifestPartitionValidation&,
                         const TextManifestPartitionValidation&) = default;

 private:
  TextManifestPartitionValidation(const base::Sha256Digest& fingerprint,
                                  model::TextManifestRevision root_revision,
                                  std::uint32_t page_count, std::uint64_t split_count,
                                  std::uint32_t next_page, std::uint64_t split_total)
      : fingerprint_(fingerprint),
        root_revision_(root_revision),
        page_count_(page_count),
        split_count_(split_count),
        next_page_(next_page),
        split_total_(split_total) {}

  base::Sha256Digest fingerprint_;
  model::TextManifestRevision root_revision_;
  std::uint32_t page_count_;
  std::uint64_t split_count_;
  std::uint32_t next_page_;
  std::uint64_t split_total_;
};

// Manifest validation of a text build, in one of three lanes; the variant
// index plus one is the stored lane byte. A lane's cursor is a manifest
// page, manifest root or upload intent key of the operation's generation.
struct TextManifestPageValidationProgress {
  struct Pages {
    std::optional<IndexCursor> cursor;
    std::optional<TextManifestPartitionValidation> partition;
    ProgressCounters counters;
    friend bool operator==(const Pages&, const Pages&) = default;
  };
  struct Roots {
    std::optional<IndexCursor> cursor;
    ProgressCounters counters;
    friend bool operator==(const Roots&, const Roots&) = default;
  };
  struct Uploads {
    std::optional<IndexCursor> cursor;
    ProgressCounters counters;
    friend bool operator==(const Uploads&, const Uploads&) = default;
  };
  std::variant<Pages, Roots, Uploads> lane;

  const std::optional<IndexCursor>& cursor() const;
  const ProgressCounters& counters() const;
  friend bool operator==(const TextManifestPageValidationProgress&,
                         const TextManifestPageValidationProgress&) = default;
};

// One phase of a build or cleanup: its place in the family's phase
// enumeration and its payload.
template <auto P, class Payload>
struct Phase {
  static constexpr auto kPhase = P;
  using PayloadType = Payload;
  Payload value;
  friend bool operator==(const Phase&, const Phase&) = default;
};

enum class SecondaryBuildPhase : std::uint8_t { Scan, CatchUp, Validate, Activate };
enum class VectorBuildPhase : std::uint8_t { Scan, CatchUp, ValidateDescriptor, Activate };
enum class TextBuildPhase : std::uint8_t {
  Scan,
  ScanPartitions,
  AwaitBuildUpload,
  CatchUp,
  AwaitCatchUpUpload,
  Compact,
  AwaitCompactionUpload,
  PrepareManifests,
  ValidateManifests,
  Activate,
};
// Every cleanup phase of the three families; each family uses a subset, in
// this order.
enum class CleanupPhase : std::uint8_t {
  BeginDrain,
  DeleteEntries,
  RetireCache,
  DeletePhysical,
  DeleteDeltas,
  PrepareCandidates,
  AcquireDeleteFences,
  RetireManifest,
  RetireArtifacts,
  RetireUploadIntents,
  MarkReachability,
  DeleteBlobs,
  DeleteEntityState,
  FinishDrain,
  Finalize,
};

using SecondaryBuildStage =
    std::variant<Phase<SecondaryBuildPhase::Scan, SourceScanProgress>,
                 Phase<SecondaryBuildPhase::CatchUp, PrefixScanProgress>,
                 Phase<SecondaryBuildPhase::Validate, PrefixScanProgress>,
                 Phase<SecondaryBuildPhase::Activate, ProgressCounters>>;
using VectorBuildStage =
    std::variant<Phase<VectorBuildPhase::Scan, SourceScanProgress>,
                 Phase<VectorBuildPhase::CatchUp, PrefixScanProgress>,
                 Phase<VectorBuildPhase::ValidateDescriptor, PrefixScanProgress>,
                 Phase<VectorBuildPhase::Activate, ProgressCounters>>;
using TextBuildStage =
    std::variant<Phase<TextBuildPhase::Scan, SourceScanProgress>,
                 Phase<TextBuildPhase::ScanPartitions, SourceScanProgress>,
                 Phase<TextBuildPhase::AwaitBuildUpload, TextBuildUploadProgress>,
                 Phase<TextBuildPhase::CatchUp, PrefixScanProgress>,
                 Phase<TextBuildPhase::AwaitCatchUpUpload, TextCatchUpUploadProgress>,
                 Phase<TextBuildPhase::Compact, PrefixScanProgress>,
                 Phase<TextBuildPhase::AwaitCompactionUpload, TextCompactionUploadProgress>,
                 Phase<TextBuildPhase::PrepareManifests, PrefixScanProgress>,
                 Phase<TextBuildPhase::ValidateManifests, TextManifestPageValidationProgress>,
                 Phase<TextBuildPhase::Activate, ProgressCounters>>;

using SecondaryCleanupProgress =
    std::variant<Phase<CleanupPhase::BeginDrain, DrainProgress>,
                 Phase<CleanupPhase::DeleteEntries, PrefixScanProgress>,
                 Phase<CleanupPhase::DeleteDeltas, PrefixScanProgress>,
                 Phase<CleanupPhase::FinishDrain, DrainProgress>,
                 Phase<CleanupPhase::Finalize, ProgressCounters>>;
using VectorCleanupProgress =
    std::variant<Phase<CleanupPhase::BeginDrain, DrainProgress>,
                 Phase<CleanupPhase::RetireCache, ProgressCounters>,
                 Phase<CleanupPhase::DeletePhysical, PrefixScanProgress>,
                 Phase<CleanupPhase::DeleteDeltas, PrefixScanProgress>,
                 Phase<CleanupPhase::FinishDrain, DrainProgress>,
                 Phase<CleanupPhase::Finalize, ProgressCounters>>;
using TextCleanupProgress =
    std::variant<Phase<CleanupPhase::BeginDrain, DrainProgress>,
                 Phase<CleanupPhase::PrepareCandidates, PrefixScanProgress>,
                 Phase<CleanupPhase::AcquireDeleteFences, GcProgress>,
                 Phase<CleanupPhase::RetireManifest, GcProgress>,
                 Phase<CleanupPhase::RetireArtifacts, GcProgress>,
                 Phase<CleanupPhase::RetireUploadIntents, GcProgress>,
                 Phase<CleanupPhase::MarkReachability, GcProgress>,
                 Phase<CleanupPhase::DeleteBlobs, GcProgress>,
                 Phase<CleanupPhase::DeleteEntityState, PrefixScanProgress>,
                 Phase<CleanupPhase::FinishDrain, DrainProgress>,
                 Phase<CleanupPhase::Finalize, ProgressCounters>>;

// A cleanup at its start: BeginDrain without a drain value, counters zero.
// A drop is created so, and an aborting build begins so.
template <class Cleanup>
Cleanup cleanup_start() {
  return Cleanup(std::in_place_index<0>, std::variant_alternative_t<0, Cleanup>{DrainProgress{}});
}

// A build: constructing (`Stage`) or aborting (`Cleanup`).
template <IndexOperationFamily F, class Stage, class Cleanup>
struct BuildProgress {
  static constexpr IndexOperationFamily kFamily = F;
  std::variant<Stage, Cleanup> mode;
  bool is_aborting() const { return mode.index() == 1; }
  friend bool operator==(const BuildProgress&, const BuildProgress&) = default;
};

// A drop, running the family's cleanup.
template <IndexOperationFamily F, class Cleanup>
struct CleanupProgress {
  static constexpr IndexOperationFamily kFamily = F;
  Cleanup phase;
  friend bool operator==(const CleanupProgress&, const CleanupProgress&) = default;
};

using SecondaryBuildProgress =
    BuildProgress<IndexOperationFamily::Secondary, SecondaryBuildStage, SecondaryCleanupProgress>;
using VectorBuildProgress =
    BuildProgress<IndexOperationFamily::Vector, VectorBuildStage, VectorCleanupProgress>;
using TextBuildProgress =
    BuildProgress<IndexOperationFamily::Text, TextBuildStage, TextCleanupProgress>;
using SecondaryDropProgress =
    CleanupProgress<IndexOperationFamily::Secondary, SecondaryCleanupProgress>;
using VectorDropProgress = CleanupProgress<IndexOperationFamily::Vector, VectorCleanupProgress>;
using TextDropProgress = CleanupProgress<IndexOperationFamily::Text, TextCleanupProgress>;

// The phase a progress stands in, and whether a build is aborting.
struct ProgressPosition {
  std::variant<SecondaryBuildPhase, VectorBuildPhase, TextBuildPhase, CleanupPhase> phase;
  bool aborting = false;
  friend bool operator==(const ProgressPosition&, const ProgressPosition&) = default;
};

class IndexOperationProgress {
 public:
  using Variant = std::variant<SecondaryBuildProgress, VectorBuildProgress, TextBuildProgress,
                               SecondaryDropProgress, VectorDropProgress, TextDropProgress>;
  using CursorCheck = std::function<bool(const IndexCursor&)>;

  // From one of the six variants.
  template <class P>
    requires(!std::is_same_v<std::remove_cvref_t<P>, IndexOperationProgress> &&
             std::is_constructible_v<Variant, P>)
  IndexOperationProgress(P progress) : progress_(std::move(progress)) {}  // NOLINT

  // The first progress of a drop of `family`.
  static IndexOperationProgress drop_start(IndexOperationFamily family);

  const Variant& variant() const { return progress_; }
  IndexOperationFamily family() const;
  IndexOperationKind kind() const;
  bool is_constructing_build() const;
  bool is_aborting_build() const;

  ProgressPosition position() const;
  // The counters of the current phase; for an upload wait, those of the scan
  // it stood at (the completed counters count only once it is published).
  const ProgressCounters& counters() const;

  // The aborting form of a constructing build: its cleanup at its start.
  // Nothing for a drop or a build already aborting.
  std::optional<IndexOperationProgress> aborting_form() const;

  // Passes every cursor and key of the progress to `check`, stopping at the
  // first failure, and adds the structural rules of the blob-collection
  // phases.
  bool cursors_are_valid(const CursorCheck& check) const;

  friend bool operator==(const IndexOperationProgress&, const IndexOperationProgress&) = default;

 private:
  Variant progress_;
};

}  // namespace quarn::db::index_v2::operation
