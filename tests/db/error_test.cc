#include "db/error.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

#include "base/try.h"
#include "index_v2/test_util.h"
#include "voreldb/error.h"

namespace quarn::db {
namespace {

using Kind = QuarnDbError::Kind;
using encoding::v1::EncodingError;

struct TextCase {
  QuarnDbError error;
  Kind kind;
  std::string text;
};

index_v2::model::ValidatedDynamicIndexDefinition text_definition(bool positions) {
  return *index_v2::model::ValidatedTextIndexDefinition::try_new(
      index_v2::model::IndexElementKind::Node, "Doc", "body", std::nullopt,
      config::TextAnalyzerKind::Standard, positions);
}

TEST(QuarnDbError, DisplaysEveryVariant) {
  const auto differences = *config::NonEmptyDefinitionDifferences::between(text_definition(true),
                                                                           text_definition(false));
  const std::vector<TextCase> cases = {
      {voreldb::Error(voreldb::VorelDBError(voreldb::VorelDBErrorCode::TransactionConflict)),
       Kind::Storage, "Storage error: Transaction error: transaction conflict"},
      {EncodingError::buffer_too_short(9, 8), Kind::Encoding,
       "Encoding error: Buffer too short: expected at least 9 bytes, got 8"},
      {QuarnDbError::transaction_conflict("key k"), Kind::TransactionConflict,
       "Transaction conflict: key k"},
      {QuarnDbError::request_read_view_changed(), Kind::RequestReadViewChanged,
       "Request read view changed during execution; retry the request"},
      {QuarnDbError::invalid_node_id(0), Kind::InvalidNodeId, "Invalid node ID: 0"},
      {QuarnDbError::node_not_found(18446744073709551615u), Kind::NodeNotFound,
       "Node not found: 18446744073709551615"},
      {QuarnDbError::edge_not_found(3, 9), Kind::EdgeNotFound, "Edge not found: 3 -> 9"},
      {QuarnDbError::database_closed(), Kind::DatabaseClosed, "Database is closed"},
      {config::ConfigError("bad analyzer"), Kind::Configuration,
       "Configuration error: bad analyzer"},
      {QuarnDbError::index_lifecycle_unavailable(
           IndexFamily::Vector, IndexLifecycleUnavailableReason::ReaderCoordinationUnavailable),
       Kind::IndexLifecycleUnavailable,
       "Index lifecycle unavailable for vector: reader coordination is not installed or "
       "unavailable"},
      {QuarnDbError::active_text_mutation_limit(ActiveTextMutationResource::SplitBytes, 70, 64),
       Kind::ActiveTextMutationLimit,
       "Active text mutation exceeds split_bytes: observed 70, limit 64"},
      {QuarnDbError::blob_publication("intent missing"), Kind::BlobPublication,
       "Blob publication error: intent missing"},
      {index_v2::model::IndexV2ModelError::empty_component("label"), Kind::InvalidIndexModel,
       "Invalid V2 index model: " +
           index_v2::model::IndexV2ModelError::empty_component("label").to_string()},
      {QuarnDbError::migration_required("legacy vector index"), Kind::MigrationRequired,
       "Migration required: legacy vector index"},
      {QuarnDbError::unsupported_index_storage_version(3, 2), Kind::UnsupportedIndexStorageVersion,
       "Unsupported index storage version 3; this binary supports 2"},
      {QuarnDbError::identifier_exhausted("node ID"), Kind::IdentifierExhausted,
       "Identifier exhausted: node ID"},
      {QuarnDbError::identifier_allocation_failed("index ID", 16), Kind::IdentifierAllocationFailed,
       "Identifier allocation failed for index ID after 16 attempts"},
      {QuarnDbError::index_catalog_corruption("dangling record"), Kind::IndexCatalogCorruption,
       "V2 index catalog corruption: dangling record"},
      {QuarnDbError::stale_index_generation(4, 5, 6), Kind::StaleIndexGeneration,
       "stale index generation: index 4, generation 5, revision 6"},
      {QuarnDbError::writer_fencing_unproven(), Kind::WriterFencingUnproven,
       "writer fencing prevented the Active text commit outcome from being proven"},
      {QuarnDbError::invalid_vector_configuration("m must be positive"),
       Kind::InvalidVectorConfiguration, "Invalid vector configuration: m must be positive"},
      {QuarnDbError::invalid_vector_item("truncated"), Kind::InvalidVectorItem,
       "Invalid vector item: truncated"},
      {objstore::Error::not_found("memory", "a/b"), Kind::ObjectStore,
       "Object store error: " + objstore::Error::not_found("memory", "a/b").to_string()},
      {QuarnDbError::query("invalid request: x"), Kind::Query, "Query error: invalid request: x"},
      {QuarnDbError::writer_mode_required("reader"), Kind::WriterModeRequired,
       "writer mode required, current mode is reader"},
      {QuarnDbError::vector_index_already_exists("emb"), Kind::VectorIndexAlreadyExists,
       "Vector index already exists: emb"},
      {QuarnDbError::index_definition_conflict(text_definition(true), text_definition(false),
                                               differences),
       Kind::IndexDefinitionConflict,
       "Index definition conflicts in fields: text_positions_enabled"},
      {QuarnDbError::index_busy("Building"), Kind::IndexBusy,
       "Index is busy in lifecycle state Building"},
      {QuarnDbError::index_operation_not_found("op-1"), Kind::IndexOperationNotFound,
       "Index operation not found: op-1"},
      {QuarnDbError::index_operation_not_abortable("op-1", "Published"),
       Kind::IndexOperationNotAbortable, "Index operation op-1 is not abortable: Published"},
      {QuarnDbError::vector_index_not_found("emb"), Kind::VectorIndexNotFound,
       "Vector index not found: emb"},
      {QuarnDbError::unique_constraint_violated("User", "email", "\"a@b\"", 1, 2),
       Kind::UniqueConstraintViolated,
       "Unique constraint violated for User.email on value \"a@b\": existing node 1, attempted "
       "node 2"},
      {QuarnDbError::unsupported_unique_value_type("User", "email", "F64", 7),
       Kind::UnsupportedUniqueValueType,
       "Unique node equality index User.email does not support value type F64 on node 7"},
      {QuarnDbError::invalid_vector_dimension(3, 4), Kind::InvalidVectorDimension,
       "Invalid vector dimension: expected 3, got 4"},
      {QuarnDbError::non_finite_vector_component(2), Kind::NonFiniteVectorComponent,
       "Invalid vector component at index 2: value must be finite"},
      {QuarnDbError::zero_norm_cosine_vector(), Kind::ZeroNormCosineVector,
       "Invalid cosine vector: norm must be non-zero"},
      {QuarnDbError::storage_invariant_violated("row without key"), Kind::StorageInvariant,
       "Storage invariant violated: row without key"},
  };
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(QuarnDbError::kKindCount));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    // The table follows the variants' fixed order.
    EXPECT_EQ(static_cast<std::size_t>(cases[i].error.kind()), i);
    EXPECT_EQ(cases[i].error.kind(), cases[i].kind);
    EXPECT_EQ(cases[i].error.to_string(), cases[i].text);
  }
}

TEST(QuarnDbError, DisplaysTheSmallEnumerations) {
  using Reason = IndexLifecycleUnavailableReason;
  using Resource = ActiveTextMutationResource;
  EXPECT_EQ(to_string(IndexFamily::Secondary), "secondary");
  EXPECT_EQ(to_string(IndexFamily::Text), "text");
  EXPECT_EQ(to_string(IndexFamily::Dynamic), "dynamic indexes");
  EXPECT_EQ(to_string(Reason::CanonicalStateNotInstalled), "canonical V2 state is not installed");
  EXPECT_EQ(to_string(Reason::MutationMaintenanceNotInstalled),
            "same-transaction V2 mutation maintenance is not installed");
  EXPECT_EQ(to_string(Reason::BlobPublicationNotInstalled),
            "blob publication coordination is not installed");
  EXPECT_EQ(to_string(Resource::InputBytes), "input_bytes");
  EXPECT_EQ(to_string(Resource::OutputOperations), "output_operations");
  EXPECT_EQ(to_string(Resource::OutputBytes), "output_bytes");
  EXPECT_EQ(to_string(Resource::ManifestPageBytes), "manifest_page_bytes");
}

std::expected<int, EncodingError> failing_decode() {
  return std::unexpected(EncodingError::invalid_key("short"));
}

std::expected<int, QuarnDbError> decode_through_try() {
  const int value = QUARN_TRY(failing_decode());
  return value;
}

TEST(QuarnDbError, ConversionsKeepTheNestedError) {
  const auto converted = decode_through_try();
  ASSERT_FALSE(converted.has_value());
  ASSERT_NE(converted.error().encoding_error(), nullptr);
  EXPECT_EQ(*converted.error().encoding_error(), EncodingError::invalid_key("short"));
  EXPECT_EQ(converted.error().storage_error(), nullptr);

  const QuarnDbError storage =
      voreldb::Error(voreldb::VorelDBError(voreldb::VorelDBErrorCode::TransactionConflict));
  ASSERT_NE(storage.storage_error(), nullptr);
  EXPECT_EQ(storage.storage_error()->kind(), voreldb::ErrorKind::transaction());

  const QuarnDbError conflict =
      QuarnDbError::index_definition_conflict(text_definition(true), text_definition(false),
                                              *config::NonEmptyDefinitionDifferences::between(
                                                  text_definition(true), text_definition(false)));
  ASSERT_NE(conflict.existing_definition(), nullptr);
  EXPECT_EQ(*conflict.existing_definition(), text_definition(true));
  EXPECT_EQ(*conflict.requested_definition(), text_definition(false));
  // Copies share the boxed definitions.
  const QuarnDbError copy = conflict;
  EXPECT_EQ(copy.existing_definition(), conflict.existing_definition());
  EXPECT_EQ(copy, conflict);
  EXPECT_NE(QuarnDbError::node_not_found(1), QuarnDbError::invalid_node_id(1));
}

}  // namespace
}  // namespace quarn::db
