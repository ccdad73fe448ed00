#include "db/config/runtime_catalog.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/overloaded.h"
#include "base/program_fault.h"
#include "base/try.h"
#include "db/config/runtime_index_catalog.h"
#include "db/config/utils.h"
#include "db/index_v2/model/component.h"

namespace quarn::db::config {

namespace {

using index_v2::model::IndexComponent;
using index_v2::model::IndexElementKind;
using index_v2::model::IndexIdentity;
using index_v2::model::IndexIdentityFamily;
using index_v2::model::ValidatedDynamicIndexDefinition;
using planner::IndexDdlCreateSpec;
using planner::IndexDdlDropSpec;
using planner::catalog::IndexUniqueness;
using planner::catalog::ScopedPropertyDirectionKey;
using planner::catalog::ScopedPropertyKey;
using planner::catalog::SearchIndexScope;

// A runtime rule's refusal as the database's Configuration error.
template <class T>
std::expected<T, QuarnDbError> configured(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(QuarnDbError(ConfigError(std::move(result.error()))));
  return std::move(*result);
}

template <class Runtime>
std::expected<ValidatedDynamicIndexDefinition, QuarnDbError> validated(
    std::expected<Runtime, QuarnDbError> runtime) {
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto definition = QUARN_TRY(ValidatedDynamicIndexDefinition::try_from(std::move(*runtime)));
  return definition;
}

std::optional<std::string_view> tenant_property_of(const SearchIndexScope& scope) {
  if (const auto* property = scope.tenant_property()) return std::string_view(property->value());
  return std::nullopt;
}

// The element kind and family of each statement kind.
struct DropTarget {
  IndexElementKind element;
  IndexIdentityFamily family;
  const planner::NonEmptyString* label;
  const planner::NonEmptyString* property;
};

DropTarget drop_target(const IndexDdlDropSpec& spec) {
  using Family = IndexIdentityFamily;
  return std::visit(
      base::Overloaded{
          [](const IndexDdlDropSpec::NodeEquality& s) {
            return DropTarget{IndexElementKind::Node, Family::SecondaryEquality, &s.key.label, &s.key.property};
          },
          [](const IndexDdlDropSpec::NodeRange& s) {
            return DropTarget{IndexElementKind::Node, Family::SecondaryRange, &s.key.label, &s.key.property};
          },
          [](const IndexDdlDropSpec::EdgeEquality& s) {
            return DropTarget{IndexElementKind::Edge, Family::SecondaryEquality, &s.key.label, &s.key.property};
          },
          [](const IndexDdlDropSpec::EdgeRange& s) {
            return DropTarget{IndexElementKind::Edge, Family::SecondaryRange, &s.key.label, &s.key.property};
          },
          [](const IndexDdlDropSpec::NodeVector& s) {
            return DropTarget{IndexElementKind::Node, Family::Vector, &s.key.label, &s.key.property};
          },
          [](const IndexDdlDropSpec::NodeText& s) {
            return DropTarget{IndexElementKind::Node, Family::Text, &s.key.label, &s.key.property};
          },
          [](const IndexDdlDropSpec::EdgeVector& s) {
            return DropTarget{IndexElementKind::Edge, Family::Vector, &s.key.label, &s.key.property};
          },
          [](const IndexDdlDropSpec::EdgeText& s) {
            return DropTarget{IndexElementKind::Edge, Family::Text, &s.key.label, &s.key.property};
          },
      },
      spec.form);
}

// The node equality index of a statement, unique or not as it says.
std::expected<SecondaryIndexDefinition, QuarnDbError> node_equality_definition(
    const planner::NodeEqualityIndexSpec& spec) {
  const std::string& label = spec.key.label.value();
  const std::string& property = spec.key.property.value();
  return configured(spec.uniqueness == IndexUniqueness::Unique
                        ? SecondaryIndexDefinition::node_unique_equality(label, property)
                        : SecondaryIndexDefinition::node_equality(label, property));
}

QuarnDbError not_found(std::string_view kind, const std::string& key) {
  return QuarnDbError::vector_index_not_found(fmt::format("{} index `{}`", kind, key));
}

// The secondary definition a drop names when the snapshot holds its key with
// the same uniqueness (node equality) or direction (ranges).
std::expected<SecondaryIndexDefinition, QuarnDbError> secondary_to_drop(
    const IndexDdlDropSpec& spec, const planner::catalog::IndexCatalogSnapshot& snapshot) {
  return std::visit(
      base::Overloaded{
          [&](const IndexDdlDropSpec::NodeEquality& s) -> std::expected<SecondaryIndexDefinition, QuarnDbError> {
            const auto found = snapshot.node_equality_indexes.find(s.key);
            if (found == snapshot.node_equality_indexes.end() || found->second.uniqueness != s.uniqueness) {
              return std::unexpected(not_found("node equality", display_string(s.key)));
            }
            return node_equality_definition(s);
          },
          [&](const IndexDdlDropSpec::NodeRange& s) -> std::expected<SecondaryIndexDefinition, QuarnDbError> {
            if (!snapshot.node_range_indexes.contains(s.key)) {
              return std::unexpected(not_found("node range", display_string(s.key)));
            }
            return configured(SecondaryIndexDefinition::node_range_with_direction(
                s.key.label.value(), s.key.property.value(), s.key.direction));
          },
          [&](const IndexDdlDropSpec::EdgeEquality& s) -> std::expected<SecondaryIndexDefinition, QuarnDbError> {
            if (!snapshot.edge_equality_indexes.contains(s.key)) {
              return std::unexpected(not_found("edge equality", display_string(s.key)));
            }
            return configured(SecondaryIndexDefinition::edge_equality(s.key.label.value(), s.key.property.value()));
          },
          [&](const IndexDdlDropSpec::EdgeRange& s) -> std::expected<SecondaryIndexDefinition, QuarnDbError> {
            if (!snapshot.edge_range_indexes.contains(s.key)) {
              return std::unexpected(not_found("edge range", display_string(s.key)));
            }
            return configured(SecondaryIndexDefinition::edge_range_with_direction(
                s.key.label.value(), s.key.property.value(), s.key.direction));
          },
          [](const auto&) -> std::expected<SecondaryIndexDefinition, QuarnDbError> {
            base::program_fault("secondary_to_drop called for a search index statement");
          },
      },
      spec.form);
}

// The catalog's copy of the search definition with the drop's element type,
// label and property.
template <class Definition>
std::optional<Definition> search_definition_in(const std::vector<Definition>& definitions,
                                               VectorElementType element, const ScopedPropertyKey& key) {
  for (const auto& definition : definitions) {
    if (definition.element_type() == element && definition.label() == key.label.value() &&
        definition.property() == key.property.value()) {
      return definition;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<VectorIndexDefinition, QuarnDbError> vector_definition(VectorElementType element,
                                                                     const ScopedPropertyKey& key,
                                                                     std::uint64_t dimension,
                                                                     ast::VectorDistanceMetric metric,
                                                                     const SearchIndexScope& scope) {
  auto definition = QUARN_TRY(configured(
      VectorIndexDefinition::create(element, key.label.value(), key.property.value(), dimension, metric)));
  return configured(std::move(definition).with_tenant_property_option(tenant_property_of(scope)));
}

std::expected<TextIndexDefinition, QuarnDbError> text_definition(VectorElementType element,
                                                                 const ScopedPropertyKey& key,
                                                                 const SearchIndexScope& scope) {
  auto definition = QUARN_TRY(configured(TextIndexDefinition::create(
      element, key.label.value(), key.property.value(), /*positions_enabled=*/false, TextAnalyzerKind::Standard)));
  return configured(std::move(definition).with_tenant_property_option(tenant_property_of(scope)));
}

std::expected<ValidatedDynamicIndexDefinition, QuarnDbError> dynamic_index_definition_from_create_spec(
    const IndexDdlCreateSpec& spec) {
  return std::visit(
      base::Overloaded{
          [](const IndexDdlCreateSpec::NodeEquality& s) { return validated(node_equality_definition(s)); },
          [](const IndexDdlCreateSpec::NodeRange& s) {
            return validated(configured(SecondaryIndexDefinition::node_range_with_direction(
                s.key.label.value(), s.key.property.value(), s.key.direction)));
          },
          [](const IndexDdlCreateSpec::EdgeEquality& s) {
            return validated(
                configured(SecondaryIndexDefinition::edge_equality(s.key.label.value(), s.key.property.value())));
          },
          [](const IndexDdlCreateSpec::EdgeRange& s) {
            return validated(configured(SecondaryIndexDefinition::edge_range_with_direction(
                s.key.label.value(), s.key.property.value(), s.key.direction)));
          },
          [](const IndexDdlCreateSpec::NodeVector& s) {
            return validated(
                vector_definition(VectorElementType::Node, s.key, s.dimension.value(), s.metric, s.scope));
          },
          [](const IndexDdlCreateSpec::NodeText& s) {
            return validated(text_definition(VectorElementType::Node, s.key, s.scope));
          },
          [](const IndexDdlCreateSpec::EdgeVector& s) {
            return validated(
                vector_definition(VectorElementType::Edge, s.key, s.dimension.value(), s.metric, s.scope));
          },
          [](const IndexDdlCreateSpec::EdgeText& s) {
            return validated(text_definition(VectorElementType::Edge, s.key, s.scope));
          },
      },
      spec.form);
}

std::expected<IndexIdentity, QuarnDbError> dynamic_index_identity_from_drop_spec(const IndexDdlDropSpec& spec) {
  const DropTarget target = drop_target(spec);
  auto label = QUARN_TRY(IndexComponent::try_new("label", std::string_view(target.label->value())));
  auto property = QUARN_TRY(IndexComponent::try_new("property", std::string_view(target.property->value())));
  return IndexIdentity{target.family, target.element, std::move(label), std::move(property)};
}

std::expected<ValidatedDynamicIndexDefinition, QuarnDbError> dynamic_index_definition_from_canonical_drop_spec(
    const IndexDdlDropSpec& spec, const ValidatedDynamicIndexDefinition& canonical) {
  const IndexIdentity identity = QUARN_TRY(dynamic_index_identity_from_drop_spec(spec));
  if (identity != canonical.identity()) {
    return std::unexpected(QuarnDbError::vector_index_not_found(identity.debug()));
  }
  RuntimeIndexCatalog catalog;
  // The stored definition comes from storage: a refusal of the runtime rules
  // is reported, not a stop.
  if (auto inserted = catalog.try_insert_dynamic_index(canonical); !inserted) {
    return std::unexpected(QuarnDbError(ConfigError(std::move(inserted.error()))));
  }
  const auto element = identity.element_kind == IndexElementKind::Node ? VectorElementType::Node
                                                                       : VectorElementType::Edge;
  switch (identity.family) {
    case IndexIdentityFamily::SecondaryEquality:
    case IndexIdentityFamily::SecondaryRange:
      return validated(secondary_to_drop(spec, catalog.planner_snapshot()));
    case IndexIdentityFamily::Vector:
    case IndexIdentityFamily::Text:
      break;
  }
  const DropTarget target = drop_target(spec);
  const auto key = ScopedPropertyKey{*target.label, *target.property};
  if (identity.family == IndexIdentityFamily::Vector) {
    if (auto found = search_definition_in(catalog.vector_definitions(), element, key)) {
      return validated(std::expected<VectorIndexDefinition, QuarnDbError>(std::move(*found)));
    }
  } else if (auto found = search_definition_in(catalog.text_definitions(), element, key)) {
    return validated(std::expected<TextIndexDefinition, QuarnDbError>(std::move(*found)));
  }
  // The catalog holds the canonical definition, whose identity matched.
  base::program_fault("canonical search definition is in its drop catalog");
}

}  // namespace quarn::db::config
