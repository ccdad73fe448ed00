// The index catalog snapshot and its keys.
//
// For one query, which secondary indexes exist: equality and range indexes
// on node and edge properties, vector and text indexes. The database handle
// builds the snapshot per query; the planner only looks entries up by key.
// Every key holds its label and property as NonEmptyString, so no key names
// an empty label or property. The statistics are keyed by the same types.
//
// This ElementKind is the catalog's own; the optimizer's properties have a
// separate type of the same name and values.
//
// Thread-safety: plain values, thread-compatible.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "ast/enums.h"
#include "planner/display.h"
#include "planner/ir/contracts.h"

namespace quarn::planner::catalog {

enum class ElementKind : std::uint8_t { Node, Edge };
std::string_view display_string(ElementKind kind);  // "node", "edge"
std::string_view debug_name(ElementKind kind);      // "Node", "Edge"
void write_canonical(CanonicalSink& sink, ElementKind kind);

enum class SearchIndexKind : std::uint8_t { Vector, Text };
std::string_view display_string(SearchIndexKind kind);  // "vector", "text"

enum class IndexUniqueness : std::uint8_t { NonUnique, Unique };
std::string_view debug_name(IndexUniqueness uniqueness);  // "NonUnique", "Unique"
void write_canonical(CanonicalSink& sink, IndexUniqueness uniqueness);

// The key of equality indexes and per-property statistics. Person:name
struct ScopedPropertyKey {
  NonEmptyString label;
  NonEmptyString property;

  // Nothing when either text is empty (the label is tested first).
  static std::optional<ScopedPropertyKey> try_new(std::string_view label, std::string_view property);
  friend bool operator==(const ScopedPropertyKey&, const ScopedPropertyKey&) = default;
};
std::string display_string(const ScopedPropertyKey& key);
void append_debug(std::string& out, const ScopedPropertyKey& key);
void write_canonical(CanonicalSink& sink, const ScopedPropertyKey& key);

// The key of range indexes: Person:age:Desc. An ascending and a descending
// index on one property are two keys.
struct ScopedPropertyDirectionKey {
  NonEmptyString label;
  NonEmptyString property;
  ast::RangeIndexDirection direction;

  static std::optional<ScopedPropertyDirectionKey> try_new(std::string_view label, std::string_view property,
                                                           ast::RangeIndexDirection direction);
  friend bool operator==(const ScopedPropertyDirectionKey&, const ScopedPropertyDirectionKey&) = default;
};
std::string display_string(const ScopedPropertyDirectionKey& key);
void append_debug(std::string& out, const ScopedPropertyDirectionKey& key);
void write_canonical(CanonicalSink& sink, const ScopedPropertyDirectionKey& key);

// The key of vector and text indexes: node:Doc:embedding.
struct SearchIndexKey {
  ElementKind element;
  NonEmptyString label;
  NonEmptyString property;

  static std::optional<SearchIndexKey> try_new(ElementKind element, std::string_view label,
                                               std::string_view property);
  friend bool operator==(const SearchIndexKey&, const SearchIndexKey&) = default;
};
std::string display_string(const SearchIndexKey& key);
void append_debug(std::string& out, const SearchIndexKey& key);
void write_canonical(CanonicalSink& sink, const SearchIndexKey& key);

// The search keys held by search plans; the element kind is the type's.
// Their canonical form is that of the SearchIndexKey with the same names.
struct NodeSearchIndexKey {
  NonEmptyString label;
  NonEmptyString property;

  SearchIndexKey search_key() const { return {ElementKind::Node, label, property}; }
  friend bool operator==(const NodeSearchIndexKey&, const NodeSearchIndexKey&) = default;
};
struct EdgeSearchIndexKey {
  NonEmptyString label;
  NonEmptyString property;

  SearchIndexKey search_key() const { return {ElementKind::Edge, label, property}; }
  friend bool operator==(const EdgeSearchIndexKey&, const EdgeSearchIndexKey&) = default;
};
void append_debug(std::string& out, const NodeSearchIndexKey& key);
void append_debug(std::string& out, const EdgeSearchIndexKey& key);
void write_canonical(CanonicalSink& sink, const NodeSearchIndexKey& key);
void write_canonical(CanonicalSink& sink, const EdgeSearchIndexKey& key);

// Tenant partitioning of a search index.
class SearchIndexScope {
 public:
  struct Unscoped {
    friend bool operator==(const Unscoped&, const Unscoped&) = default;
  };
  // Partitioned by the value of this property.
  struct Tenant {
    NonEmptyString property;
    friend bool operator==(const Tenant&, const Tenant&) = default;
  };
  using Form = std::variant<Unscoped, Tenant>;

  SearchIndexScope(Unscoped u) : form_(u) {}             // NOLINT: implicit by design
  SearchIndexScope(Tenant t) : form_(std::move(t)) {}    // NOLINT: implicit by design

  const Form& form() const { return form_; }
  // The tenant property, or null when unscoped.
  const NonEmptyString* tenant_property() const;
  friend bool operator==(const SearchIndexScope&, const SearchIndexScope&) = default;

 private:
  Form form_;
};
void append_debug(std::string& out, const SearchIndexScope& scope);
// "unscoped" or {"tenant":{"property":"tenant_id"}}
void write_canonical(CanonicalSink& sink, const SearchIndexScope& scope);

// Catalog entries. Only node equality entries carry a uniqueness.
struct NodeEqualityIndexMeta {
  NonEmptyString index_id;
  IndexUniqueness uniqueness;
  friend bool operator==(const NodeEqualityIndexMeta&, const NodeEqualityIndexMeta&) = default;
};
struct EdgeEqualityIndexMeta {
  NonEmptyString index_id;
  friend bool operator==(const EdgeEqualityIndexMeta&, const EdgeEqualityIndexMeta&) = default;
};
struct NodeRangeIndexMeta {
  NonEmptyString index_id;
  friend bool operator==(const NodeRangeIndexMeta&, const NodeRangeIndexMeta&) = default;
};
struct EdgeRangeIndexMeta {
  NonEmptyString index_id;
  friend bool operator==(const EdgeRangeIndexMeta&, const EdgeRangeIndexMeta&) = default;
};
struct VectorIndexMeta {
  NonEmptyString index_id;
  SearchIndexScope scope;
  friend bool operator==(const VectorIndexMeta&, const VectorIndexMeta&) = default;
};
struct TextIndexMeta {
  NonEmptyString index_id;
  SearchIndexScope scope;
  friend bool operator==(const TextIndexMeta&, const TextIndexMeta&) = default;
};
void append_debug(std::string& out, const NodeEqualityIndexMeta& meta);
void append_debug(std::string& out, const EdgeEqualityIndexMeta& meta);
void append_debug(std::string& out, const NodeRangeIndexMeta& meta);
void append_debug(std::string& out, const EdgeRangeIndexMeta& meta);
void append_debug(std::string& out, const VectorIndexMeta& meta);
void append_debug(std::string& out, const TextIndexMeta& meta);
void write_canonical(CanonicalSink& sink, const NodeEqualityIndexMeta& meta);
void write_canonical(CanonicalSink& sink, const EdgeEqualityIndexMeta& meta);
void write_canonical(CanonicalSink& sink, const NodeRangeIndexMeta& meta);
void write_canonical(CanonicalSink& sink, const EdgeRangeIndexMeta& meta);

// Index identifiers: a kind prefix followed by the key's display form, for
// example node_eq:Person:email or vector:node:Doc:embedding.
NonEmptyString node_equality_index_id(const ScopedPropertyKey& key);    // "node_eq:"
NonEmptyString edge_equality_index_id(const ScopedPropertyKey& key);    // "edge_eq:"
NonEmptyString node_range_index_id(const ScopedPropertyDirectionKey& key);  // "node_range:"
NonEmptyString edge_range_index_id(const ScopedPropertyDirectionKey& key);  // "edge_range:"
NonEmptyString vector_index_id(const SearchIndexKey& key);              // "vector:"
NonEmptyString text_index_id(const SearchIndexKey& key);                // "text:"

struct ScopedPropertyKeyHash {
  std::size_t operator()(const ScopedPropertyKey& key) const noexcept;
};
struct ScopedPropertyDirectionKeyHash {
  std::size_t operator()(const ScopedPropertyDirectionKey& key) const noexcept;
};
struct SearchIndexKeyHash {
  std::size_t operator()(const SearchIndexKey& key) const noexcept;
};

// The indexes of one query. Copies share nothing with their source.
struct IndexCatalogSnapshot {
  std::unordered_map<ScopedPropertyKey, NodeEqualityIndexMeta, ScopedPropertyKeyHash> node_equality_indexes;
  std::unordered_map<ScopedPropertyDirectionKey, NodeRangeIndexMeta, ScopedPropertyDirectionKeyHash>
      node_range_indexes;
  std::unordered_map<ScopedPropertyKey, EdgeEqualityIndexMeta, ScopedPropertyKeyHash> edge_equality_indexes;
  std::unordered_map<ScopedPropertyDirectionKey, EdgeRangeIndexMeta, ScopedPropertyDirectionKeyHash>
      edge_range_indexes;
  std::unordered_map<SearchIndexKey, VectorIndexMeta, SearchIndexKeyHash> vector_indexes;
  std::unordered_map<SearchIndexKey, TextIndexMeta, SearchIndexKeyHash> text_indexes;

  friend bool operator==(const IndexCatalogSnapshot&, const IndexCatalogSnapshot&) = default;
};

}  // namespace quarn::planner::catalog

template <>
struct fmt::formatter<quarn::planner::catalog::ElementKind>
    : quarn::planner::DisplayFormatter<quarn::planner::catalog::ElementKind> {};
template <>
struct fmt::formatter<quarn::planner::catalog::SearchIndexKind>
    : quarn::planner::DisplayFormatter<quarn::planner::catalog::SearchIndexKind> {};
template <>
struct fmt::formatter<quarn::planner::catalog::ScopedPropertyKey>
    : quarn::planner::DisplayFormatter<quarn::planner::catalog::ScopedPropertyKey> {};
template <>
struct fmt::formatter<quarn::planner::catalog::ScopedPropertyDirectionKey>
    : quarn::planner::DisplayFormatter<quarn::planner::catalog::ScopedPropertyDirectionKey> {};
template <>
struct fmt::formatter<quarn::planner::catalog::SearchIndexKey>
    : quarn::planner::DisplayFormatter<quarn::planner::catalog::SearchIndexKey> {};
