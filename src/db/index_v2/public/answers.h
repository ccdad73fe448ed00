// The public answers of index statements: receipts of create and drop
// statements, and the status of an index operation as hosts read it.
//
// Both are written as flat JSON objects whose members come out in byte
// order of their names. Ids, generations and counters are strings of
// decimal digits (so 64-bit values survive any host's number type), the
// operation id is the hyphenated lower-case UUID, and `attempt` is the only
// number.
//
// Thread-safety: plain immutable values; from_record reads only its argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "db/index_v2/model/ids.h"
#include "db/index_v2/operation/record.h"
#include "json/value.h"

namespace quarn::db::index_v2::public_api {

enum class PublicIndexOperationKind : std::uint8_t { Build, Drop };
// Both secondary identity families report "secondary".
enum class PublicIndexFamily : std::uint8_t { Secondary, Vector, Text };

enum class IndexOperationBlockerCode : std::uint8_t {
  InvalidSourceData,
  UniquenessViolation,
  OversizedEntity,
  ManifestLimit,
  ReaderCoordinationUnavailable,
  ObjectStoreConfigurationUnavailable,
  BlobPublicationCoordinationUnavailable,
  InvariantViolation,
};

// Forty stages: the construction stages 0 to 9, the cleanup stages 10 to 24
// and their aborting forms 25 to 39 (stage 25 + k is stage 10 + k of an
// aborting build).
enum class IndexOperationStage : std::uint8_t {
  Scan,
  ScanPartitions,
  AwaitUpload,
  CatchUp,
  Validate,
  ValidateDescriptor,
  Compact,
  PrepareManifests,
  ValidateManifests,
  Activate,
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
  AbortingBeginDrain,
  AbortingDeleteEntries,
  AbortingRetireCache,
  AbortingDeletePhysical,
  AbortingDeleteDeltas,
  AbortingPrepareCandidates,
  AbortingAcquireDeleteFences,
  AbortingRetireManifest,
  AbortingRetireArtifacts,
  AbortingRetireUploadIntents,
  AbortingMarkReachability,
  AbortingDeleteBlobs,
  AbortingDeleteEntityState,
  AbortingFinishDrain,
  AbortingFinalize,
};
inline constexpr std::size_t kStageCount = 40;

// The public names: "build", "secondary", "invalid_source_data", "scan", ...
std::string_view name(PublicIndexOperationKind kind);
std::string_view name(PublicIndexFamily family);
std::string_view name(IndexOperationBlockerCode code);
std::string_view name(IndexOperationStage stage);

// The stage a progress gives, whatever the execution state.
IndexOperationStage stage_of(const operation::IndexOperationProgress& progress);
IndexOperationBlockerCode code_of(const operation::IndexOperationBlocker& blocker);

struct IndexOperationPublicProgress {
  std::uint64_t entities = 0;
  std::uint64_t input_bytes = 0;
  std::uint64_t output_operations = 0;
  std::uint64_t output_bytes = 0;
  friend bool operator==(const IndexOperationPublicProgress&,
                         const IndexOperationPublicProgress&) = default;
};

struct IndexOperationStatusCommon {
  model::IndexOperationId operation_id;
  model::IndexId index_id;
  model::IndexGenerationId generation;
  PublicIndexOperationKind operation_kind;
  PublicIndexFamily family;
  IndexOperationStage stage;
  std::uint32_t attempt;
  IndexOperationPublicProgress progress;
  friend bool operator==(const IndexOperationStatusCommon&,
                         const IndexOperationStatusCommon&) = default;
};

struct IndexOperationStatus {
  struct Queued {
    IndexOperationStatusCommon common;
    friend bool operator==(const Queued&, const Queued&) = default;
  };
  struct Running {
    IndexOperationStatusCommon common;
    friend bool operator==(const Running&, const Running&) = default;
  };
  struct Blocked {
    IndexOperationStatusCommon common;
    IndexOperationBlockerCode blocker_code;
    std::optional<std::string> message;
    friend bool operator==(const Blocked&, const Blocked&) = default;
  };
  struct Succeeded {
    IndexOperationStatusCommon common;
    friend bool operator==(const Succeeded&, const Succeeded&) = default;
  };
  struct Aborted {
    IndexOperationStatusCommon common;
    friend bool operator==(const Aborted&, const Aborted&) = default;
  };

  std::variant<Queued, Running, Blocked, Succeeded, Aborted> form;

  // Total: every record the model accepts has a status. A blocked status
  // carries no message.
  static IndexOperationStatus from_record(const operation::IndexOperationRecord& record);

  const IndexOperationStatusCommon& common() const;
  // "queued", "running", "blocked", "succeeded" or "aborted".
  std::string_view status_name() const;
  json::Value to_json() const;

  friend bool operator==(const IndexOperationStatus&, const IndexOperationStatus&) = default;
};

struct IndexDdlReceipt {
  struct Accepted {
    model::IndexOperationId operation_id;
    model::IndexId index_id;
    model::IndexGenerationId generation;
    friend bool operator==(const Accepted&, const Accepted&) = default;
  };
  struct ExistingOperation {
    model::IndexOperationId operation_id;
    friend bool operator==(const ExistingOperation&, const ExistingOperation&) = default;
  };
  struct AlreadyActive {
    model::IndexId index_id;
    model::IndexGenerationId generation;
    friend bool operator==(const AlreadyActive&, const AlreadyActive&) = default;
  };

  std::variant<Accepted, ExistingOperation, AlreadyActive> form;

  json::Value to_json() const;
  friend bool operator==(const IndexDdlReceipt&, const IndexDdlReceipt&) = default;
};

json::Value to_json(const IndexOperationPublicProgress& progress);

// Field writers: decimal digits without sign, leading zeros or separators,
// and the 36-character hyphenated lower-case UUID.
json::Value u64_string(std::uint64_t value);
json::Value index_id_string(model::IndexId id);
json::Value generation_string(model::IndexGenerationId generation);
json::Value operation_id_string(const model::IndexOperationId& id);

}  // namespace quarn::db::index_v2::public_api
