#include "db/error.h"

#include <fmt/format.h>

namespace quarn::db {

std::string_view to_string(IndexFamily family) {
  switch (family) {
    case IndexFamily::Secondary:
      return "secondary";
    case IndexFamily::Vector:
      return "vector";
    case IndexFamily::Text:
      return "text";
    case IndexFamily::Dynamic:
      return "dynamic indexes";
  }
  return "unknown index family";
}

std::string_view to_string(IndexLifecycleUnavailableReason reason) {
  using Reason = IndexLifecycleUnavailableReason;
  switch (reason) {
    case Reason::CanonicalStateNotInstalled:
      return "canonical V2 state is not installed";
    case Reason::MutationMaintenanceNotInstalled:
      return "same-transaction V2 mutation maintenance is not installed";
    case Reason::BlobPublicationNotInstalled:
      return "blob publication coordination is not installed";
    case Reason::ReaderCoordinationUnavailable:
      return "reader coordination is not installed or unavailable";
  }
  return "unknown reason";
}

std::string_view to_string(ActiveTextMutationResource resource) {
  using Resource = ActiveTextMutationResource;
  switch (resource) {
    case Resource::InputBytes:
      return "input_bytes";
    case Resource::OutputOperations:
      return "output_operations";
    case Resource::OutputBytes:
      return "output_bytes";
    case Resource::SplitBytes:
      return "split_bytes";
    case Resource::ManifestPageBytes:
      return "manifest_page_bytes";
  }
  return "unknown resource";
}

QuarnDbError::QuarnDbError(voreldb::Error error) : QuarnDbError(Kind::Storage, std::move(error)) {}

QuarnDbError::QuarnDbError(encoding::v1::EncodingError error)
    : QuarnDbError(Kind::Encoding, std::move(error)) {}

QuarnDbError::QuarnDbError(config::ConfigError error)
    : QuarnDbError(Kind::Configuration, std::move(error.message)) {}

QuarnDbError::QuarnDbError(index_v2::model::IndexV2ModelError error)
    : QuarnDbError(Kind::InvalidIndexModel, std::move(error)) {}

QuarnDbError::QuarnDbError(objstore::Error error)
    : QuarnDbError(Kind::ObjectStore, std::move(error)) {}

QuarnDbError QuarnDbError::index_definition_conflict(
    index_v2::model::ValidatedDynamicIndexDefinition existing,
    index_v2::model::ValidatedDynamicIndexDefinition requested,
    config::NonEmptyDefinitionDifferences differences) {
  using Definition = index_v2::model::ValidatedDynamicIndexDefinition;
  return {
      Kind::IndexDefinitionConflict,
      DefinitionConflict{std::make_shared<const Definition>(std::move(existing)),
                         std::make_shared<const Definition>(std::move(requested)), differences}};
}

const index_v2::model::ValidatedDynamicIndexDefinition* QuarnDbError::existing_definition() const {
  const auto* conflict = std::get_if<DefinitionConflict>(&cause_);
  return conflict == nullptr ? nullptr : conflict->existing.get();
}

const index_v2::model::ValidatedDynamicIndexDefinition* QuarnDbError::requested_definition() const {
  const auto* conflict = std::get_if<DefinitionConflict>(&cause_);
  return conflict == nullptr ? nullptr : conflict->requested.get();
}

std::string QuarnDbError::to_string() const {
  const auto& [t0, t1, t2] = texts_;
  const auto& [n0, n1, n2] = numbers_;
  switch (kind_) {
    case Kind::Storage:
      return "Storage error: " + std::get<voreldb::Error>(cause_).to_string();
    case Kind::Encoding:
      return "Encoding error: " + std::get<encoding::v1::EncodingError>(cause_).to_string();
    case Kind::TransactionConflict:
      return "Transaction conflict: " + t0;
    case Kind::RequestReadViewChanged:
      return "Request read view changed during execution; retry the request";
    case Kind::InvalidNodeId:
      return fmt::format("Invalid node ID: {}", n0);
    case Kind::NodeNotFound:
      return fmt::format("Node not found: {}", n0);
    case Kind::EdgeNotFound:
      return fmt::format("Edge not found: {} -> {}", n0, n1);
    case Kind::DatabaseClosed:
      return "Database is closed";
    case Kind::Configuration:
      return "Configuration error: " + t0;
    case Kind::IndexLifecycleUnavailable:
      return fmt::format("Index lifecycle unavailable for {}: {}",
                         db::to_string(static_cast<IndexFamily>(n0)),
                         db::to_string(static_cast<IndexLifecycleUnavailableReason>(n1)));
    case Kind::ActiveTextMutationLimit:
      return fmt::format("Active text mutation exceeds {}: observed {}, limit {}",
                         db::to_string(static_cast<ActiveTextMutationResource>(n0)), n1, n2);
    case Kind::BlobPublication:
      return "Blob publication error: " + t0;
    case Kind::InvalidIndexModel:
      return "Invalid V2 index model: " +
             std::get<index_v2::model::IndexV2ModelError>(cause_).to_string();
    case Kind::MigrationRequired:
      return "Migration required: " + t0;
    case Kind::UnsupportedIndexStorageVersion:
      return fmt::format("Unsupported index storage version {}; this binary supports {}", n0, n1);
    case Kind::IdentifierExhausted:
      return "Identifier exhausted: " + t0;
    case Kind::IdentifierAllocationFailed:
      return fmt::format("Identifier allocation failed for {} after {} attempts", t0, n0);
    case Kind::IndexCatalogCorruption:
      return "V2 index catalog corruption: " + t0;
    case Kind::StaleIndexGeneration:
      return fmt::format("stale index generation: index {}, generation {}, revision {}", n0, n1,
                         n2);
    case Kind::WriterFencingUnproven:
      return "writer fencing prevented the Active text commit outcome from being proven";
    case Kind::InvalidVectorConfiguration:
      return "Invalid vector configuration: " + t0;
    case Kind::InvalidVectorItem:
      return "Invalid vector item: " + t0;
    case Kind::ObjectStore:
      return "Object store error: " + std::get<objstore::Error>(cause_).to_string();
    case Kind::Query:
      return "Query error: " + t0;
    case Kind::WriterModeRequired:
      return "writer mode required, current mode is " + t0;
    case Kind::VectorIndexAlreadyExists:
      return "Vector index already exists: " + t0;
    case Kind::IndexDefinitionConflict:
      return "Index definition conflicts in fields: " +
             std::get<DefinitionConflict>(cause_).differences.to_string();
    case Kind::IndexBusy:
      return "Index is busy in lifecycle state " + t0;
    case Kind::IndexOperationNotFound:
      return "Index operation not found: " + t0;
    case Kind::IndexOperationNotAbortable:
      return fmt::format("Index operation {} is not abortable: {}", t0, t1);
    case Kind::VectorIndexNotFound:
      return "Vector index not found: " + t0;
    case Kind::UniqueConstraintViolated:
      return fmt::format(
          "Unique constraint violated for {}.{} on value {}: existing node {}, attempted node {}",
          t0, t1, t2, n0, n1);
    case Kind::UnsupportedUniqueValueType:
      return fmt::format(
          "Unique node equality index {}.{} does not support value type {} on node {}", t0, t1, t2,
          n0);
    case Kind::InvalidVectorDimension:
      return fmt::format("Invalid vector dimension: expected {}, got {}", n0, n1);
    case Kind::NonFiniteVectorComponent:
      return fmt::format("Invalid vector component at index {}: value must be finite", n0);
    case Kind::ZeroNormCosineVector:
      return "Invalid cosine vector: norm must be non-zero";
    case Kind::StorageInvariant:
      return "Storage invariant violated: " + t0;
  }
  return "Unknown database error";
}

}  // namespace quarn::db
