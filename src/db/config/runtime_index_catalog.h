// RuntimeIndexCatalog: the indexes of one data scope, configured and
// dynamic, in the form the rest of the database asks questions of.
//
// The write path asks whether a scoped property (label, U+001F, property)
// has a secondary index; the planner gets a snapshot; vector and text
// definitions are read as lists. The catalog only grows: an index that goes
// away is gone once the scope's catalog is rebuilt from storage.
//
// The four hash tables hash with a per-process random seed, so nothing may
// depend on their order; the two lists keep insertion order.
//
// Thread-safety: thread-compatible; the handle keeps it behind its runtime
// state's lock and hands out copies and snapshots.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db/config/indexes.h"
#include "db/index_v2/model/definitions.h"
#include "planner/catalog/catalog.h"

namespace quarn::db::config {

// Hashes catalog keys with SipHash-1-3 under a key drawn once per process.
struct SeededCatalogKeyHash {
  std::size_t operator()(const planner::catalog::ScopedPropertyKey& key) const noexcept;
  std::size_t operator()(const planner::catalog::ScopedPropertyDirectionKey& key) const noexcept;
};

class RuntimeIndexCatalog {
 public:
  RuntimeIndexCatalog() = default;

  // Converts the definition with its family's to_runtime and adds it. A
  // conversion the runtime rules refuse stops the process (a validated
  // definition built from a statement always passes them).
  void insert_dynamic_index(const index_v2::model::ValidatedDynamicIndexDefinition& definition);
  // As insert_dynamic_index, for definitions decoded from storage: a runtime
  // refusal is returned as its message and changes nothing.
  std::expected<void, std::string> try_insert_dynamic_index(
      const index_v2::model::ValidatedDynamicIndexDefinition& definition);
  // Appends the definition unless the list holds one with the same element
  // type, label and property; then the entry already there stays.
  void insert_vector_definition(VectorIndexDefinition definition);
  void insert_text_definition(TextIndexDefinition definition);

  // Questions on a scoped property (label, U+001F, property); a text without
  // a separator, or with an empty label or property, answers false.
  bool contains_node_equality_scoped(std::string_view scoped) const;
  bool contains_node_unique_equality_scoped(std::string_view scoped) const;
  bool contains_edge_equality_scoped(std::string_view scoped) const;
  bool contains_node_range_scoped(std::string_view scoped) const;  // ascending
  bool contains_node_range_desc_scoped(std::string_view scoped) const;
  bool contains_edge_range_scoped(std::string_view scoped) const;  // ascending
  bool contains_edge_range_desc_scoped(std::string_view scoped) const;

  // Every index with its id: "node_eq:", "node_range:", "edge_eq:",
  // "edge_range:", "vector:" or "text:" and the key's display form.
  planner::catalog::IndexCatalogSnapshot planner_snapshot() const;

  const std::vector<VectorIndexDefinition>& vector_definitions() const {
    return vector_definitions_;
  }
  const std::vector<TextIndexDefinition>& text_definitions() const { return text_definitions_; }

 private:
  void insert_runtime(const SecondaryIndexDefinition& definition);
  void insert_runtime(VectorIndexDefinition definition) {
    insert_vector_definition(std::move(definition));
  }
  void insert_runtime(TextIndexDefinition definition) {
    insert_text_definition(std::move(definition));
  }

  using PropertyKey = planner::catalog::ScopedPropertyKey;
  using DirectionKey = planner::catalog::ScopedPropertyDirectionKey;

  std::vector<VectorIndexDefinition> vector_definitions_;
  std::vector<TextIndexDefinition> text_definitions_;
  // The unique flag of each node equality index.
  std::unordered_map<PropertyKey, bool, SeededCatalogKeyHash> node_equality_;
  std::unordered_set<DirectionKey, SeededCatalogKeyHash> node_range_;
  std::unordered_set<PropertyKey, SeededCatalogKeyHash> edge_equality_;
  std::unordered_set<DirectionKey, SeededCatalogKeyHash> edge_range_;
};

}  // namespace quarn::db::config
