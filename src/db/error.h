// The database error: what every module above the storage engine returns.
//
// Each module keeps an error type of its own and converts it here at its
// edge. The display text of a variant is its template filled, in order, with
// the display of each field; a nested error contributes its own display text
// and nothing else (no quotes, no type name, no list of sources).
//
// Errors of modules that are not part of the database library yet (blob
// publication, the vector configuration and item errors) are carried as
// their display text.
//
// Thread-safety: a plain value; copies share only immutable parts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "db/config/definition_differences.h"
#include "db/config/utils.h"
#include "db/encoding/v1/error.h"
#include "db/index_v2/model/definitions.h"
#include "db/index_v2/model/error.h"
#include "objstore/error.h"
#include "voreldb/public_error.h"

namespace quarn::db {

// The index family an unavailable lifecycle service concerns.
enum class IndexFamily : std::uint8_t { Secondary, Vector, Text, Dynamic };
// "secondary", "vector", "text", "dynamic indexes".
std::string_view to_string(IndexFamily family);

// Why an index lifecycle service is unavailable.
enum class IndexLifecycleUnavailableReason : std::uint8_t {
  CanonicalStateNotInstalled,
  MutationMaintenanceNotInstalled,
  BlobPublicationNotInstalled,
  ReaderCoordinationUnavailable,
};
// E.g. "reader coordination is not installed or unavailable".
std::string_view to_string(IndexLifecycleUnavailableReason reason);

// The bounded resource of an Active text mutation.
enum class ActiveTextMutationResource : std::uint8_t {
  InputBytes,
  OutputOperations,
  OutputBytes,
  SplitBytes,
  ManifestPageBytes,
};
// "input_bytes", "output_operations", ..., "manifest_page_bytes".
std::string_view to_string(ActiveTextMutationResource resource);

class [[nodiscard]] QuarnDbError {
 public:
  // Variants, in their fixed order.
  enum class Kind : std::uint8_t {
    Storage,
    Encoding,
    TransactionConflict,
    RequestReadViewChanged,
    InvalidNodeId,
    NodeNotFound,
    EdgeNotFound,
    DatabaseClosed,
    Configuration,
    IndexLifecycleUnavailable,
    ActiveTextMutationLimit,
    BlobPublication,
    InvalidIndexModel,
    MigrationRequired,
    UnsupportedIndexStorageVersion,
    IdentifierExhausted,
    IdentifierAllocationFailed,
    IndexCatalogCorruption,
    StaleIndexGeneration,
    WriterFencingUnproven,
    InvalidVectorConfiguration,
    InvalidVectorItem,
    ObjectStore,
    Query,
    WriterModeRequired,
    VectorIndexAlreadyExists,
    IndexDefinitionConflict,
    IndexBusy,
    IndexOperationNotFound,
    IndexOperationNotAbortable,
    VectorIndexNotFound,
    UniqueConstraintViolated,
    UnsupportedUniqueValueType,
    InvalidVectorDimension,
    NonFiniteVectorComponent,
    ZeroNormCosineVector,
    StorageInvariant,
  };
  static constexpr int kKindCount = 37;

  // The conversions of other modules' errors: storage engine errors become
  // Storage, encoding errors Encoding, configuration errors Configuration
  // (their message), index model errors InvalidIndexModel and object store
  // errors ObjectStore. Implicit, so a failure converts where it is returned.
  QuarnDbError(voreldb::Error error);                      // NOLINT(google-explicit-constructor)
  QuarnDbError(encoding::v1::EncodingError error);         // NOLINT(google-explicit-constructor)
  QuarnDbError(config::ConfigError error);                 // NOLINT(google-explicit-constructor)
  QuarnDbError(index_v2::model::IndexV2ModelError error);  // NOLINT(google-explicit-constructor)
  QuarnDbError(objstore::Error error);                     // NOLINT(google-explicit-constructor)

  static QuarnDbError transaction_conflict(std::string detail) {
    return {Kind::TransactionConflict, std::move(detail)};
  }
  static QuarnDbError request_read_view_changed() {
    return {Kind::RequestReadViewChanged, std::string()};
  }
  static QuarnDbError invalid_node_id(std::uint64_t node) {
    return {Kind::InvalidNodeId, {}, {}, {}, {node}};
  }
  static QuarnDbError node_not_found(std::uint64_t node) {
    return {Kind::NodeNotFound, {}, {}, {}, {node}};
  }
  static QuarnDbError edge_not_found(std::uint64_t from, std::uint64_t to) {
    return {Kind::EdgeNotFound, {}, {}, {}, {from, to}};
  }
  static QuarnDbError database_closed() { return {Kind::DatabaseClosed, std::string()}; }
  static QuarnDbError configuration(std::string detail) {
    return {Kind::Configuration, std::move(detail)};
  }
  static QuarnDbError index_lifecycle_unavailable(IndexFamily family,
                                                  IndexLifecycleUnavailableReason reason) {
    return {Kind::IndexLifecycleUnavailable,
            {},
            {},
            {},
            {static_cast<std::uint64_t>(family), static_cast<std::uint64_t>(reason)}};
  }
  static QuarnDbError active_text_mutation_limit(ActiveTextMutationResource resource,
                                                 std::uint64_t observed, std::uint64_t limit) {
    return {Kind::ActiveTextMutationLimit,
            {},
            {},
            {},
            {static_cast<std::uint64_t>(resource), observed, limit}};
  }
  // `detail` is the blob publication error's display text.
  static QuarnDbError blob_publication(std::string detail) {
    return {Kind::BlobPublication, std::move(detail)};
  }
  static QuarnDbError migration_required(std::string detail) {
    return {Kind::MigrationRequired, std::move(detail)};
  }
  static QuarnDbError unsupported_index_storage_version(std::uint16_t found,
                                                        std::uint16_t supported) {
    return {Kind::UnsupportedIndexStorageVersion, {}, {}, {}, {found, supported}};
  }
  // `identifier` names the identifier, e.g. "node ID".
  static QuarnDbError identifier_exhausted(std::string_view identifier) {
    return {Kind::IdentifierExhausted, std::string(identifier)};
  }
  static QuarnDbError identifier_allocation_failed(std::string_view identifier,
                                                   std::size_t attempts) {
    return {Kind::IdentifierAllocationFailed, std::string(identifier), {}, {}, {attempts}};
  }
  static QuarnDbError index_catalog_corruption(std::string detail) {
    return {Kind::IndexCatalogCorruption, std::move(detail)};
  }
  static QuarnDbError stale_index_generation(std::uint64_t index, std::uint64_t generation,
                                             std::uint64_t revision) {
    return {Kind::StaleIndexGeneration, {}, {}, {}, {index, generation, revision}};
  }
  static QuarnDbError writer_fencing_unproven() {
    return {Kind::WriterFencingUnproven, std::string()};
  }
  // `detail` is the vector configuration error's display text.
  static QuarnDbError invalid_vector_configuration(std::string detail) {
    return {Kind::InvalidVectorConfiguration, std::move(detail)};
  }
  // `detail` is the vector item decoding error's display text.
  static QuarnDbError invalid_vector_item(std::string detail) {
    return {Kind::InvalidVectorItem, std::move(detail)};
  }
  static QuarnDbError query(std::string detail) { return {Kind::Query, std::move(detail)}; }
  // `mode` names the handle's current mode, e.g. "reader".
  static QuarnDbError writer_mode_required(std::string_view mode) {
    return {Kind::WriterModeRequired, std::string(mode)};
  }
  static QuarnDbError vector_index_already_exists(std::string name) {
    return {Kind::VectorIndexAlreadyExists, std::move(name)};
  }
  static QuarnDbError index_definition_conflict(
      index_v2::model::ValidatedDynamicIndexDefinition existing,
      index_v2::model::ValidatedDynamicIndexDefinition requested,
      config::NonEmptyDefinitionDifferences differences);
  // `state` names the lifecycle state.
  static QuarnDbError index_busy(std::string_view state) {
    return {Kind::IndexBusy, std::string(state)};
  }
  static QuarnDbError index_operation_not_found(std::string operation) {
    return {Kind::IndexOperationNotFound, std::move(operation)};
  }
  static QuarnDbError index_operation_not_abortable(std::string operation, std::string_view state) {
    return {Kind::IndexOperationNotAbortable, std::move(operation), std::string(state)};
  }
  static QuarnDbError vector_index_not_found(std::string name) {
    return {Kind::VectorIndexNotFound, std::move(name)};
  }
  static QuarnDbError unique_constraint_violated(std::string label, std::string property,
                                                 std::string value, std::uint64_t existing_node,
                                                 std::uint64_t attempted_node) {
    return {Kind::UniqueConstraintViolated,
            std::move(label),
            std::move(property),
            std::move(value),
            {existing_node, attempted_node}};
  }
  static QuarnDbError unsupported_unique_value_type(std::string label, std::string property,
                                                    std::string type_name, std::uint64_t node) {
    return {Kind::UnsupportedUniqueValueType,
            std::move(label),
            std::move(property),
            std::move(type_name),
            {node}};
  }
  static QuarnDbError invalid_vector_dimension(std::size_t expected, std::size_t got) {
    return {Kind::InvalidVectorDimension, {}, {}, {}, {expected, got}};
  }
  static QuarnDbError non_finite_vector_component(std::size_t index) {
    return {Kind::NonFiniteVectorComponent, {}, {}, {}, {index}};
  }
  static QuarnDbError zero_norm_cosine_vector() {
    return {Kind::ZeroNormCosineVector, std::string()};
  }
  static QuarnDbError storage_invariant_violated(std::string detail) {
    return {Kind::StorageInvariant, std::move(detail)};
  }

  Kind kind() const { return kind_; }
  // The first text field of the variants that carry one (e.g. the detail of
  // StorageInvariant or Query, the label of UniqueConstraintViolated); empty
  // for the others.
  const std::string& detail() const { return texts_[0]; }
  // The nested errors, or null when the variant holds another.
  const voreldb::Error* storage_error() const { return std::get_if<voreldb::Error>(&cause_); }
  const encoding::v1::EncodingError* encoding_error() const {
    return std::get_if<encoding::v1::EncodingError>(&cause_);
  }
  const index_v2::model::IndexV2ModelError* index_model_error() const {
    return std::get_if<index_v2::model::IndexV2ModelError>(&cause_);
  }
  const objstore::Error* object_store_error() const {
    return std::get_if<objstore::Error>(&cause_);
  }
  // The two definitions of IndexDefinitionConflict; null for other variants.
  const index_v2::model::ValidatedDynamicIndexDefinition* existing_definition() const;
  const index_v2::model::ValidatedDynamicIndexDefinition* requested_definition() const;

  // The display text, e.g. "Edge not found: 3 -> 9".
  std::string to_string() const;

  // Same variant and same display text.
  friend bool operator==(const QuarnDbError& a, const QuarnDbError& b) {
    return a.kind_ == b.kind_ && a.to_string() == b.to_string();
  }

 private:
  struct DefinitionConflict {
    std::shared_ptr<const index_v2::model::ValidatedDynamicIndexDefinition> existing;
    std::shared_ptr<const index_v2::model::ValidatedDynamicIndexDefinition> requested;
    config::NonEmptyDefinitionDifferences differences;
  };
  using Cause =
      std::variant<std::monostate, voreldb::Error, encoding::v1::EncodingError,
                   index_v2::model::IndexV2ModelError, objstore::Error, DefinitionConflict>;

  QuarnDbError(Kind kind, std::string text0, std::string text1 = {}, std::string text2 = {},
               std::array<std::uint64_t, 3> numbers = {})
      : kind_(kind),
        texts_{std::move(text0), std::move(text1), std::move(text2)},
        numbers_(numbers) {}
  QuarnDbError(Kind kind, Cause cause) : kind_(kind), cause_(std::move(cause)) {}

  Kind kind_;
  std::array<std::string, 3> texts_;
  std::array<std::uint64_t, 3> numbers_{};
  Cause cause_;
};

}  // namespace quarn::db
