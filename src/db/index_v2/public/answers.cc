#include "db/index_v2/public/answers.h"

#include <array>

#include "base/overloaded.h"

namespace quarn::db::index_v2::public_api {
namespace {

namespace op = operation;
using Stage = IndexOperationStage;

constexpr std::array<std::string_view, kStageCount> kStageNames = {
    "scan",
    "scan_partitions",
    "await_upload",
    "catch_up",
    "validate",
    "validate_descriptor",
    "compact",
    "prepare_manifests",
    "validate_manifests",
    "activate",
    "begin_drain",
    "delete_entries",
    "retire_cache",
    "delete_physical",
    "delete_deltas",
    "prepare_candidates",
    "acquire_delete_fences",
    "retire_manifest",
    "retire_artifacts",
    "retire_upload_intents",
    "mark_reachability",
    "delete_blobs",
    "delete_entity_state",
    "finish_drain",
    "finalize",
    "aborting_begin_drain",
    "aborting_delete_entries",
    "aborting_retire_cache",
    "aborting_delete_physical",
    "aborting_delete_deltas",
    "aborting_prepare_candidates",
    "aborting_acquire_delete_fences",
    "aborting_retire_manifest",
    "aborting_retire_artifacts",
    "aborting_retire_upload_intents",
    "aborting_mark_reachability",
    "aborting_delete_blobs",
    "aborting_delete_entity_state",
    "aborting_finish_drain",
    "aborting_finalize",
};

constexpr std::uint8_t kFirstCleanupStage = static_cast<std::uint8_t>(Stage::BeginDrain);
constexpr std::uint8_t kFirstAbortingStage = static_cast<std::uint8_t>(Stage::AbortingBeginDrain);
// The cleanup phases are declared in stage order, so phase k is stage 10 + k.
static_assert(static_cast<std::uint8_t>(op::CleanupPhase::Finalize) + kFirstCleanupStage ==
              static_cast<std::uint8_t>(Stage::Finalize));
static_assert(static_cast<std::uint8_t>(op::CleanupPhase::DeleteEntityState) + kFirstAbortingStage ==
              static_cast<std::uint8_t>(Stage::AbortingDeleteEntityState));

Stage build_stage(op::SecondaryBuildPhase phase) {
  switch (phase) {
    case op::SecondaryBuildPhase::Scan:
      return Stage::Scan;
    case op::SecondaryBuildPhase::CatchUp:
      return Stage::CatchUp;
    case op::SecondaryBuildPhase::Validate:
      return Stage::Validate;
    case op::SecondaryBuildPhase::Activate:
      break;
  }
  return Stage::Activate;
}

Stage build_stage(op::VectorBuildPhase phase) {
  switch (phase) {
    case op::VectorBuildPhase::Scan:
      return Stage::Scan;
    case op::VectorBuildPhase::CatchUp:
      return Stage::CatchUp;
    case op::VectorBuildPhase::ValidateDescriptor:
      return Stage::ValidateDescriptor;
    case op::VectorBuildPhase::Activate:
      break;
  }
  return Stage::Activate;
}

Stage build_stage(op::TextBuildPhase phase) {
  switch (phase) {
    case op::TextBuildPhase::Scan:
      return Stage::Scan;
    case op::TextBuildPhase::ScanPartitions:
      return Stage::ScanPartitions;
    case op::TextBuildPhase::AwaitBuildUpload:
    case op::TextBuildPhase::AwaitCatchUpUpload:
    case op::TextBuildPhase::AwaitCompactionUpload:
      return Stage::AwaitUpload;
    case op::TextBuildPhase::CatchUp:
      return Stage::CatchUp;
    case op::TextBuildPhase::Compact:
      return Stage::Compact;
    case op::TextBuildPhase::PrepareManifests:
      return Stage::PrepareManifests;
    case op::TextBuildPhase::ValidateManifests:
      return Stage::ValidateManifests;
    case op::TextBuildPhase::Activate:
      break;
  }
  return Stage::Activate;
}

IndexOperationStatusCommon common_of(const op::IndexOperationRecord& record) {
  const op::ProgressCounters& counters = record.progress().counters();
  return IndexOperationStatusCommon{
      .operation_id = record.operation_id(),
      .index_id = record.index_id(),
      .generation = record.generation(),
      .operation_kind = record.kind() == op::IndexOperationKind::Build ? PublicIndexOperationKind::Build
                                                                       : PublicIndexOperationKind::Drop,
      .family = record.family() == op::IndexOperationFamily::Secondary ? PublicIndexFamily::Secondary
                : record.family() == op::IndexOperationFamily::Vector  ? PublicIndexFamily::Vector
                                                                       : PublicIndexFamily::Text,
      .stage = stage_of(record.progress()),
      .attempt = record.attempt(),
      .progress = {counters.entities, counters.input_bytes, counters.output_operations,
                   counters.output_bytes},
  };
}

}  // namespace

std::string_view name(PublicIndexOperationKind kind) {
  return kind == PublicIndexOperationKind::Build ? "build" : "drop";
}

std::string_view name(PublicIndexFamily family) {
  switch (family) {
    case PublicIndexFamily::Secondary:
      return "secondary";
    case PublicIndexFamily::Vector:
      return "vector";
    case PublicIndexFamily::Text:
      break;
  }
  return "text";
}

std::string_view name(IndexOperationBlockerCode code) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "invalid_source_data",
      "uniqueness_violation",
      "oversized_entity",
      "manifest_limit",
      "reader_coordination_unavailable",
      "object_store_configuration_unavailable",
      "blob_publication_coordination_unavailable",
      "invariant_violation",
  };
  return kNames[static_cast<std::size_t>(code)];
}

std::string_view name(IndexOperationStage stage) { return kStageNames[static_cast<std::size_t>(stage)]; }

IndexOperationStage stage_of(const op::IndexOperationProgress& progress) {
  const op::ProgressPosition position = progress.position();
  return std::visit(base::Overloaded{
                        [&](op::CleanupPhase phase) {
                          const std::uint8_t first = position.aborting ? kFirstAbortingStage : kFirstCleanupStage;
                          return static_cast<Stage>(first + static_cast<std::uint8_t>(phase));
                        },
                        [](auto phase) { return build_stage(phase); },
                    },
                    position.phase);
}

IndexOperationBlockerCode code_of(const op::IndexOperationBlocker& blocker) {
  using B = op::IndexOperationBlocker;
  using C = IndexOperationBlockerCode;
  return std::visit(
      base::Overloaded{
          [](const B::InvalidSourceData&) { return C::InvalidSourceData; },
          [](const B::UniquenessViolation&) { return C::UniquenessViolation; },
          [](const B::OversizedEntity&) { return C::OversizedEntity; },
          [](const B::ManifestLimit&) { return C::ManifestLimit; },
          [](const B::ReaderCoordinationUnavailable&) { return C::ReaderCoordinationUnavailable; },
          [](const B::ObjectStoreConfigurationUnavailable&) {
            return C::ObjectStoreConfigurationUnavailable;
          },
          [](const B::ReaderCoordinationFailure&) { return C::InvariantViolation; },
          [](const B::BlobPublicationCoordinationUnavailable&) {
            return C::BlobPublicationCoordinationUnavailable;
          },
          [](const B::BlobMismatch&) { return C::InvariantViolation; },
      },
      blocker.kind);
}

IndexOperationStatus IndexOperationStatus::from_record(const op::IndexOperationRecord& record) {
  using State = op::IndexOperationExecutionState;
  IndexOperationStatusCommon common = common_of(record);
  return std::visit(
      base::Overloaded{
          [&](const State::Queued&) { return IndexOperationStatus{Queued{common}}; },
          [&](const State::Claimed&) { return IndexOperationStatus{Running{common}}; },
          [&](const State::Blocked& blocked) {
            return IndexOperationStatus{Blocked{common, code_of(blocked.blocker), std::nullopt}};
          },
          [&](const State::Completed& completed) {
            if (completed.outcome == op::IndexOperationOutcome::Aborted) {
              return IndexOperationStatus{Aborted{common}};
            }
            return IndexOperationStatus{Succeeded{common}};
          },
      },
      record.execution_state().state);
}

const IndexOperationStatusCommon& IndexOperationStatus::common() const {
  return std::visit([](const auto& f) -> const IndexOperationStatusCommon& { return f.common; }, form);
}

std::string_view IndexOperationStatus::status_name() const {
  static constexpr std::array<std::string_view, 5> kNames = {"queued", "running", "blocked", "succeeded",
                                                             "aborted"};
  return kNames[form.index()];
}

json::Value to_json(const IndexOperationPublicProgress& progress) {
  return json::Value::Object{
      {"entities", u64_string(progress.entities)},
      {"input_bytes", u64_string(progress.input_bytes)},
      {"output_operations", u64_string(progress.output_operations)},
      {"output_bytes", u64_string(progress.output_bytes)},
  };
}

json::Value IndexOperationStatus::to_json() const {
  const IndexOperationStatusCommon& c = common();
  // The object orders its members by name, whatever the insertion order.
  json::Value::Object object{
      {"status", json::Value(status_name())},
      {"operation_id", operation_id_string(c.operation_id)},
      {"index_id", index_id_string(c.index_id)},
      {"generation", generation_string(c.generation)},
      {"operation_kind", json::Value(name(c.operation_kind))},
      {"family", json::Value(name(c.family))},
      {"stage", json::Value(name(c.stage))},
      {"attempt", json::Value(static_cast<std::uint64_t>(c.attempt))},
      {"progress", public_api::to_json(c.progress)},
  };
  if (const auto* blocked = std::get_if<Blocked>(&form)) {
    object.emplace("blocker_code", json::Value(name(blocked->blocker_code)));
    if (blocked->message) object.emplace("message", json::Value(*blocked->message));
  }
  return object;
}

json::Value IndexDdlReceipt::to_json() const {
  return std::visit(
      base::Overloaded{
          [](const Accepted& a) -> json::Value {
            return json::Value::Object{{"kind", json::Value("accepted")},
                                       {"operation_id", operation_id_string(a.operation_id)},
                                       {"index_id", index_id_string(a.index_id)},
                                       {"generation", generation_string(a.generation)}};
          },
          [](const ExistingOperation& e) -> json::Value {
            return json::Value::Object{{"kind", json::Value("existing_operation")},
                                       {"operation_id", operation_id_string(e.operation_id)}};
          },
          [](const AlreadyActive& a) -> json::Value {
            return json::Value::Object{{"kind", json::Value("already_active")},
                                       {"index_id", index_id_string(a.index_id)},
                                       {"generation", generation_string(a.generation)}};
          },
      },
      form);
}

json::Value u64_string(std::uint64_t value) { return json::Value(std::to_string(value)); }
json::Value index_id_string(model::IndexId id) { return u64_string(id.value()); }
json::Value generation_string(model::IndexGenerationId generation) { return u64_string(generation.value()); }
json::Value operation_id_string(const model::IndexOperationId& id) { return json::Value(id.value().to_string()); }

}  // namespace quarn::db::index_v2::public_api
