#include "db/index_v2/lifecycle/operation_link.h"

#include <variant>
#include <vector>

#include "base/overloaded.h"
#include "base/try.h"
#include "db/encoding/v1/keys/global_index_v2_key.h"
#include "db/encoding/v1/keys/index_v2_key.h"
#include "db/encoding/v1/keys/key.h"
#include "db/encoding/v1/values/index_v2/operation_record.h"
#include "db/index_v2/operation/cursor_checks.h"
#include "db/index_v2/repository/bootstrap.h"

namespace quarn::db::index_v2::lifecycle {

namespace {

namespace v1 = encoding::v1;
using operation::IndexCursor;
using operation::IndexOperationExecutionState;
using operation::IndexOperationOutcome;
using operation::IndexOperationRecord;
using operation::TextBuildPhase;
using operation::TextManifestPageValidationProgress;

std::unexpected<QuarnDbError> corruption(std::string_view message) {
  return std::unexpected(repository::corruption(message));
}

// The scoped index key a cursor names, when it is one of `scope`.
std::optional<v1::IndexV2Key> scoped_index_key(const v1::DataScope& scope, const IndexCursor& cursor) {
  const auto logical = scope.strip_key(cursor.bytes());
  if (!logical) return std::nullopt;
  auto key = v1::IndexV2Key::parse_from_slice(*logical);
  if (!key) return std::nullopt;
  return std::move(*key);
}

// Whether `cursor` is a key of kind K of the operation's generation.
template <class K>
bool is_generation_key(const v1::DataScope& scope, const IndexOperationRecord& op, const IndexCursor& cursor) {
  const auto key = scoped_index_key(scope, cursor);
  if (!key) return false;
  const K* typed = std::get_if<K>(&key->get());
  return typed != nullptr && typed->index_id == op.index_id() && typed->generation == op.generation();
}

bool is_generation_artifact(const v1::DataScope& scope, const IndexOperationRecord& op, const IndexCursor& cursor) {
  const auto key = scoped_index_key(scope, cursor);
  if (!key) return false;
  const auto* artifact = std::get_if<v1::IndexV2Key::TextBuildArtifact>(&key->get());
  return artifact != nullptr && artifact->key.index_id == op.index_id() &&
         artifact->key.generation == op.generation();
}

// The manifest-validation lane and the artifact keys of a constructing text
// build; every other progress passes.
bool text_build_keys_are_owned(const v1::DataScope& scope, const IndexOperationRecord& op) {
  const auto* build = std::get_if<operation::TextBuildProgress>(&op.progress().variant());
  if (build == nullptr) return true;
  const auto* stage = std::get_if<operation::TextBuildStage>(&build->mode);
  if (stage == nullptr) return true;
  std::vector<const IndexCursor*> artifacts;
  bool lane_ok = true;
  std::visit(
      base::Overloaded{
          [&](const operation::Phase<TextBuildPhase::AwaitBuildUpload, operation::TextBuildUploadProgress>& p) {
            artifacts.push_back(&p.value.artifact_key());
          },
          [&](const operation::Phase<TextBuildPhase::AwaitCatchUpUpload, operation::TextCatchUpUploadProgress>&
                  p) { artifacts.push_back(&p.value.artifact_key()); },
          [&](const operation::Phase<TextBuildPhase::AwaitCompactionUpload,
                                     operation::TextCompactionUploadProgress>& p) {
            for (const auto& input : p.value.input_keys()) artifacts.push_back(&input);
            artifacts.push_back(&p.value.replacement_key());
          },
          [&](const operation::Phase<TextBuildPhase::ValidateManifests, TextManifestPageValidationProgress>& p) {
            lane_ok = std::visit(
                base::Overloaded{
                    [&](const TextManifestPageValidationProgress::Pages& lane) {
                      if (lane.cursor &&
                          !is_generation_key<v1::IndexV2Key::TextManifestPage>(scope, op, *lane.cursor)) {
                        return false;
                      }
                      return !lane.partition || operation::pages_lane_cursor_fits_partition(scope, lane);
                    },
                    [&](const TextManifestPageValidationProgress::Roots& lane) {
                      return !lane.cursor ||
                             is_generation_key<v1::IndexV2Key::TextManifestRoot>(scope, op, *lane.cursor);
                    },
                    [&](const TextManifestPageValidationProgress::Uploads& lane) {
                      return !lane.cursor ||
                             is_generation_key<v1::IndexV2Key::TextUploadIntent>(scope, op, *lane.cursor);
                    },
                },
                p.value.lane);
          },
          [](const auto&) {},
      },
      *stage);
  if (!lane_ok) return false;
  for (const IndexCursor* artifact : artifacts) {
    if (!is_generation_artifact(scope, op, *artifact)) return false;
  }
  return true;
}

// The generation a state owns, or the one a dropped state keeps.
model::IndexGenerationId state_generation(const model::IndexState& state) {
  if (const auto* physical = state.physical()) return physical->generation();
  return std::get<model::IndexState::Dropped>(state.variant()).generation;
}

// Whether the record's lifecycle state fits the operation it retains.
bool state_fits_operation(const model::IndexState& state, const IndexOperationRecord& op) {
  const auto* completed = std::get_if<IndexOperationExecutionState::Completed>(&op.execution_state().state);
  const auto completed_as = [&](IndexOperationOutcome outcome) {
    return completed != nullptr && completed->outcome == outcome;
  };
  const auto& progress = op.progress();
  const bool build = progress.kind() == operation::IndexOperationKind::Build;
  return std::visit(base::Overloaded{
                        [&](const model::IndexState::Building&) {
                          return progress.is_constructing_build() && completed == nullptr;
                        },
                        [&](const model::IndexState::Active&) {
                          return build && completed_as(IndexOperationOutcome::Activated);
                        },
                        [&](const model::IndexState::Aborting&) {
                          return progress.is_aborting_build() && completed == nullptr;
                        },
                        [&](const model::IndexState::Dropping&) { return !build && completed == nullptr; },
                        [&](const model::IndexState::Dropped&) {
                          return build ? completed_as(IndexOperationOutcome::Aborted)
                                       : completed_as(IndexOperationOutcome::Dropped);
                        },
                    },
                    state.variant());
}

}  // namespace

base::Bytes scoped_operation_key(const v1::DataScope& scope, const model::IndexOperationId& operation_id) {
  return v1::Key::data(scope, v1::IndexV2Key(v1::IndexV2Key::Operation{operation_id})).to_bytes();
}

base::Bytes global_operation_key(const model::IndexOperationId& operation_id) {
  return v1::GlobalIndexV2Key(v1::GlobalIndexV2Key::OperationPointer{operation_id}).to_bytes();
}

std::expected<void, QuarnDbError> validate_link(const v1::DataScope& scope, const model::IndexRecordV2& record,
                                                const IndexOperationRecord& operation,
                                                const std::optional<OperationPointer>& pointer) {
  if (!operation::operation_cursors_are_valid(scope, operation.progress()) ||
      !text_build_keys_are_owned(scope, operation)) {
    return corruption("operation contains a cursor or artifact key outside its exact typed V2 ownership");
  }
  if (record.index_id() != operation.index_id() || record.identity() != operation.identity() ||
      state_generation(record.state()) != operation.generation() ||
      record.revision() != operation.revision()) {
    return corruption("canonical index and operation identity/revision fields disagree");
  }
  if (record.state().operation_id() != operation.operation_id() ||
      !state_fits_operation(record.state(), operation)) {
    return corruption("canonical lifecycle state and retained operation disagree");
  }
  const auto& state = operation.execution_state().state;
  const bool runnable = std::holds_alternative<IndexOperationExecutionState::Queued>(state) ||
                        std::holds_alternative<IndexOperationExecutionState::Claimed>(state);
  if (runnable) {
    if (!pointer) return corruption("runnable operation is missing its pointer");
    if (pointer->scope != scope || pointer->index_id != operation.index_id() ||
        pointer->generation != operation.generation() ||
        pointer->operation_revision != operation.operation_revision()) {
      return corruption("runnable pointer disagrees with its authoritative operation");
    }
  } else if (pointer) {
    return corruption("non-runnable operation unexpectedly retains a pointer");
  }
  return {};
}

std::expected<IndexOperationRecord, QuarnDbError> linked_operation(const voreldb::DbTransaction& transaction,
                                                                   const v1::DataScope& scope,
                                                                   const model::IndexRecordV2& record) {
  const model::IndexOperationId& operation_id = record.state().operation_id();
  const base::Bytes operation_key = scoped_operation_key(scope, operation_id);
  const auto operation_row = QUARN_TRY(transaction.get(operation_key.view()));
  if (!operation_row) return corruption("canonical index retained operation is missing");
  auto operation = QUARN_TRY(v1::values::index_v2::decode_operation_record(operation_row->view()));

  const base::Bytes pointer_key = global_operation_key(operation_id);
  const auto pointer_row = QUARN_TRY(transaction.get(pointer_key.view()));
  std::optional<OperationPointer> pointer;
  if (pointer_row) {
    const auto value = QUARN_TRY(v1::values::index_v2::decode_metadata_value(pointer_row->view()));
    const auto* found = std::get_if<OperationPointer>(&value.variant());
    if (found == nullptr) return corruption("operation pointer key contains the wrong value kind");
    pointer = *found;
  }
  QUARN_TRY(validate_link(scope, record, operation, pointer));
  return operation;
}

std::expected<void, QuarnDbError> classify_existing_definition(const model::IndexRecordV2& record,
                                                               const model::ValidatedDynamicIndexDefinition& requested) {
  auto differences = config::NonEmptyDefinitionDifferences::between(record.definition(), requested);
  if (!differences) return {};
  return std::unexpected(QuarnDbError::index_definition_conflict(record.definition(), requested,
                                                                 std::move(*differences)));
}

}  // namespace quarn::db::index_v2::lifecycle
