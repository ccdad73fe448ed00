// Index statements into what the index catalog stores and looks up: a
// validated definition for a create statement, an identity for a drop
// statement, and the validated definition a drop statement names once the
// stored definition of its index is known.
//
// The runtime definition rules apply on the way, so a statement passes the
// same component checks as a configured index, and a drop is compared with
// the stored index through a runtime catalog, in the terms the planner uses.
//
// Thread-safety: stateless functions.
#pragma once

#include <cstdint>
#include <expected>

#include "ast/enums.h"
#include "db/config/indexes.h"
#include "db/error.h"
#include "db/index_v2/model/definitions.h"
#include "db/index_v2/model/identity.h"
#include "planner/catalog/catalog.h"
#include "planner/ir/index_ddl.h"

namespace quarn::db::config {

// Refusals of the runtime rules are Configuration errors, of the index model
// InvalidIndexModel errors.
std::expected<index_v2::model::ValidatedDynamicIndexDefinition, QuarnDbError>
dynamic_index_definition_from_create_spec(const planner::IndexDdlCreateSpec& spec);

// The label and property as given, each 1 to 65535 bytes (label first).
std::expected<index_v2::model::IndexIdentity, QuarnDbError> dynamic_index_identity_from_drop_spec(
    const planner::IndexDdlDropSpec& spec);

// `canonical` is the stored definition of the index to drop. A drop whose
// identity differs from it fails with VectorIndexNotFound naming the drop's
// identity; one whose uniqueness or range direction differs fails with
// VectorIndexNotFound "{kind} index `{key}`".
std::expected<index_v2::model::ValidatedDynamicIndexDefinition, QuarnDbError>
dynamic_index_definition_from_canonical_drop_spec(
    const planner::IndexDdlDropSpec& spec,
    const index_v2::model::ValidatedDynamicIndexDefinition& canonical);

// A vector index with the default parameters; a tenant scope's property is
// checked as "index tenant property".
std::expected<VectorIndexDefinition, QuarnDbError> vector_definition(
    VectorElementType element, const planner::catalog::ScopedPropertyKey& key,
    std::uint64_t dimension, ast::VectorDistanceMetric metric,
    const planner::catalog::SearchIndexScope& scope);

// A text index without positions and with the Standard analyzer.
std::expected<TextIndexDefinition, QuarnDbError> text_definition(
    VectorElementType element, const planner::catalog::ScopedPropertyKey& key,
    const planner::catalog::SearchIndexScope& scope);

}  // namespace quarn::db::config
