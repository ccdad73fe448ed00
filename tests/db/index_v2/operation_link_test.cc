// The link between an index record and the operation it retains, and the
// comparison of a requested definition with the recorded one.
#include "db/index_v2/lifecycle/operation_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/encoding/v1/keys/key.h"
#include "db/encoding/v1/values/index_v2/operation_record.h"
#include "db/encoding/v1/values/index_v2/record.h"
#include "execution/test_host.h"
#include "index_v2/planted_rows.h"
#include "index_v2/record_fixtures.h"
#include "support/error_of.h"
#include "voreldb/txn/db_transaction.h"

namespace quarn::db::index_v2::lifecycle {
namespace {

using encoding::v1::DataScope;
using encoding::v1::Key;
using encoding::v1::NodePropertyKey;
using encoding::v1::TenantId;
using encoding::v1::values::index_v2::encode_index_record;
using encoding::v1::values::index_v2::encode_metadata_value;
using encoding::v1::values::index_v2::encode_operation_record;
using encoding::v1::values::index_v2::IndexV2MetadataValue;
using execution::testing::TestHost;
using model::IndexState;
using operation::IndexOperationExecutionState;
using operation::IndexOperationRecord;
using quarn::testing_support::error_of;
using namespace model::testing;
namespace op = operation;

const DataScope kUnscoped = DataScope::legacy_unscoped();
const DataScope kTenant = DataScope::tenant(TenantId{3, 4});

base::Uuid uuid(std::uint8_t fill) {
  base::Uuid::ByteArray bytes;
  bytes.fill(fill);
  return base::Uuid(bytes);
}

op::IndexCursor cursor(const base::Bytes& bytes) {
  auto value = op::IndexCursor::try_new(bytes.view());
  if (!value) std::abort();
  return std::move(*value);
}

// A queued secondary build of index 7, generation 3, at record revision 1,
// scanning up to a node key of `bound_scope`.
IndexOperationRecord queued_build(const DataScope& bound_scope = kUnscoped) {
  const op::SourceScanProgress scan{cursor(Key::data(bound_scope, NodePropertyKey{100}).to_bytes()), std::nullopt, {}};
  auto record = IndexOperationRecord::try_new(
      operation_id(0x11), model::IndexId(7), secondary_definition().identity(), model::IndexGenerationId(3), 1, 1,
      op::IndexOperationKind::Build, op::IndexOperationFamily::Secondary,
      op::SecondaryBuildProgress{op::SecondaryBuildStage(
          op::Phase<op::SecondaryBuildPhase::Scan, op::SourceScanProgress>{scan})},
      0, IndexOperationExecutionState{IndexOperationExecutionState::Queued{}});
  if (!record) std::abort();
  return std::move(*record);
}

IndexOperationRecord blocked(const IndexOperationRecord& queued) {
  auto claimed = queued.claim(uuid(0x33), 1);
  if (!claimed) std::abort();
  auto result = claimed->block({op::IndexOperationBlocker::ReaderCoordinationUnavailable{}});
  if (!result) std::abort();
  return std::move(*result);
}

OperationPointer pointer_of(const IndexOperationRecord& operation, const DataScope& scope = kUnscoped) {
  return {scope, operation.index_id(), operation.generation(), operation.operation_revision()};
}

TEST(ValidateLink, ChecksRunInOrderAndReportTheFirstFailure) {
  const auto building = building_record(secondary_definition());
  const auto queued = queued_build();
  const auto parked = blocked(queued);
  const std::string prefix = "V2 index catalog corruption: ";
  struct Case {
    std::string name;
    model::IndexRecordV2 record;
    IndexOperationRecord operation;
    std::optional<OperationPointer> pointer;
    std::string error;  // empty: the link holds
  };
  const std::vector<Case> cases = {
      {"queued build with its pointer", building, queued, pointer_of(queued), ""},
      {"blocked build without pointer", building, parked, std::nullopt, ""},
      {"cursor of another scope", building, queued_build(kTenant), pointer_of(queued),
       "operation contains a cursor or artifact key outside its exact typed V2 ownership"},
      {"record revision ahead", building_record(secondary_definition(), 7, 2), queued, pointer_of(queued),
       "canonical index and operation identity/revision fields disagree"},
      {"another index id", building_record(secondary_definition(), 8), queued, pointer_of(queued),
       "canonical index and operation identity/revision fields disagree"},
      {"record retains another operation",
       make_record(secondary_definition(), IndexState::Building{operation_id(0x44), generation_for(secondary_definition(), 3)},
                   7, 1),
       queued, pointer_of(queued), "canonical lifecycle state and retained operation disagree"},
      {"active record with a running build",
       make_record(secondary_definition(), IndexState::Active{operation_id(0x11), generation_for(secondary_definition(), 3)},
                   7, 1),
       queued, pointer_of(queued), "canonical lifecycle state and retained operation disagree"},
      {"queued without pointer", building, queued, std::nullopt, "runnable operation is missing its pointer"},
      {"pointer at an older revision", building, queued,
       OperationPointer{kUnscoped, queued.index_id(), queued.generation(), 2},
       "runnable pointer disagrees with its authoritative operation"},
      {"pointer of another scope", building, queued, pointer_of(queued, kTenant),
       "runnable pointer disagrees with its authoritative operation"},
      {"blocked with a pointer", building, parked, pointer_of(parked),
       "non-runnable operation unexpectedly retains a pointer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    index_v2::testing::expect_outcome(validate_link(kUnscoped, c.record, c.operation, c.pointer),
                                      c.error.empty() ? c.error : prefix + c.error);
  }
}

TEST(LinkedOperation, FollowsTheRecordToItsOperationAndPointer) {
  const auto record = building_record(secondary_definition());
  const auto queued = queued_build();
  const auto op_key = scoped_operation_key(kUnscoped, queued.operation_id());
  const auto pointer_key = global_operation_key(queued.operation_id());
  const auto watermark = encode_metadata_value(IndexV2MetadataValue::LogicalIndexWatermark{model::IndexId(4)});
  struct Case {
    std::string name;
    std::vector<std::pair<base::Bytes, base::Bytes>> rows;
    std::string error;  // empty: the operation comes back
  };
  const std::vector<Case> cases = {
      {"linked", {{op_key, encode_operation_record(queued)}, {pointer_key, encode_metadata_value(pointer_of(queued))}}, ""},
      {"operation missing", {{pointer_key, encode_metadata_value(pointer_of(queued))}},
       "V2 index catalog corruption: canonical index retained operation is missing"},
      {"pointer key holds a watermark", {{op_key, encode_operation_record(queued)}, {pointer_key, watermark}},
       "V2 index catalog corruption: operation pointer key contains the wrong value kind"},
      {"queued without pointer", {{op_key, encode_operation_record(queued)}},
       "V2 index catalog corruption: runnable operation is missing its pointer"},
      {"undecodable operation", {{op_key, base::Bytes::from_string("\x01\x02")}}, "Encoding error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    // Rows written inside the transaction are read back by it.
    auto txn = index_v2::testing::transaction_with(host, c.rows);
    const auto result = linked_operation(*txn, kUnscoped, record);
    index_v2::testing::expect_outcome(result, c.error);
    if (result) {
      EXPECT_EQ(*result, queued);
    }
  }
}

TEST(ClassifyExistingDefinition, ListsTheDifferingFieldsInTheirOrder) {
  auto settings = default_vector_settings();
  settings.metric = ast::VectorDistanceMetric::Euclidean;
  settings.m = 8;
  const auto requested_vector =
      *model::ValidatedVectorIndexDefinition::try_new(model::IndexElementKind::Node, "Doc", "embedding", std::nullopt,
                                                      settings);
  const auto vector_record = active_record(vector_definition());
  const auto conflict = classify_existing_definition(vector_record, requested_vector);
  const auto& error = error_of(conflict);
  EXPECT_EQ(error.to_string(), "Index definition conflicts in fields: vector_metric, vector_connections");
  ASSERT_NE(error.existing_definition(), nullptr);
  EXPECT_EQ(*error.existing_definition(), vector_definition());
  EXPECT_EQ(*error.requested_definition(), model::ValidatedDynamicIndexDefinition(requested_vector));

  const auto text_record = building_record(text_definition());
  EXPECT_EQ(error_of(classify_existing_definition(
                         text_record, model::ValidatedSecondaryIndexDefinition::node_equality(
                                          component("Doc"), component("body"), false)))
                .to_string(),
            "Index definition conflicts in fields: index_family");

  // Equal definitions pass whatever the record's state.
  EXPECT_TRUE(classify_existing_definition(text_record, text_definition()).has_value());
  EXPECT_TRUE(classify_existing_definition(
                  transitioned(active_record(text_definition()), model::IndexStateEvent::BeginDrop{operation_id(2)}),
                  text_definition())
                  .has_value());
}

}  // namespace
}  // namespace quarn::db::index_v2::lifecycle
