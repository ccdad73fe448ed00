// Index catalogs for planner tests, fuzz targets and benchmarks, written
// as the index specs of the query language.
#pragma once

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "ast/read.h"
#include "base/overloaded.h"
#include "planner/catalog/catalog.h"

namespace quarn::planner::testing {

inline catalog::SearchIndexScope search_scope(const std::optional<std::string>& tenant) {
  if (!tenant) return catalog::SearchIndexScope::Unscoped{};
  return catalog::SearchIndexScope::Tenant{*NonEmptyString::try_new(*tenant)};
}

// Adds the index `spec` names to `catalog`; throws on an empty name.
inline void add_index(catalog::IndexCatalogSnapshot& catalog, const ast::IndexSpec& spec) {
  using namespace catalog;
  auto key = [](const std::string& label, const std::string& property) {
    auto k = ScopedPropertyKey::try_new(label, property);
    if (!k) throw std::invalid_argument("empty index name");
    return *k;
  };
  auto range_key = [](const std::string& label, const std::string& property, ast::RangeIndexDirection direction) {
    auto k = ScopedPropertyDirectionKey::try_new(label, property, direction);
    if (!k) throw std::invalid_argument("empty index name");
    return *k;
  };
  auto search_key = [](ElementKind element, const std::string& label, const std::string& property) {
    auto k = SearchIndexKey::try_new(element, label, property);
    if (!k) throw std::invalid_argument("empty index name");
    return *k;
  };
  std::visit(base::Overloaded{
                 [&](const ast::IndexSpec::NodeEquality& s) {
                   const ScopedPropertyKey k = key(s.label, s.property);
                   catalog.node_equality_indexes.insert_or_assign(
                       k, NodeEqualityIndexMeta{node_equality_index_id(k),
                                                s.unique ? IndexUniqueness::Unique : IndexUniqueness::NonUnique});
                 },
                 [&](const ast::IndexSpec::NodeRange& s) {
                   const ScopedPropertyDirectionKey k = range_key(s.label, s.property, s.direction);
                   catalog.node_range_indexes.insert_or_assign(k, NodeRangeIndexMeta{node_range_index_id(k)});
                 },
                 [&](const ast::IndexSpec::EdgeEquality& s) {
                   const ScopedPropertyKey k = key(s.label, s.property);
                   catalog.edge_equality_indexes.insert_or_assign(k, EdgeEqualityIndexMeta{edge_equality_index_id(k)});
                 },
                 [&](const ast::IndexSpec::EdgeRange& s) {
                   const ScopedPropertyDirectionKey k = range_key(s.label, s.property, s.direction);
                   catalog.edge_range_indexes.insert_or_assign(k, EdgeRangeIndexMeta{edge_range_index_id(k)});
                 },
                 [&](const ast::IndexSpec::NodeVector& s) {
                   const SearchIndexKey k = search_key(ElementKind::Node, s.label, s.property);
                   catalog.vector_indexes.insert_or_assign(k, VectorIndexMeta{vector_index_id(k),
                                                                              search_scope(s.tenant_property)});
                 },
                 [&](const ast::IndexSpec::EdgeVector& s) {
                   const SearchIndexKey k = search_key(ElementKind::Edge, s.label, s.property);
                   catalog.vector_indexes.insert_or_assign(k, VectorIndexMeta{vector_index_id(k),
                                                                              search_scope(s.tenant_property)});
                 },
                 [&](const ast::IndexSpec::NodeText& s) {
                   const SearchIndexKey k = search_key(ElementKind::Node, s.label, s.property);
                   catalog.text_indexes.insert_or_assign(k, TextIndexMeta{text_index_id(k),
                                                                          search_scope(s.tenant_property)});
                 },
                 [&](const ast::IndexSpec::EdgeText& s) {
                   const SearchIndexKey k = search_key(ElementKind::Edge, s.label, s.property);
                   catalog.text_indexes.insert_or_assign(k, TextIndexMeta{text_index_id(k),
                                                                          search_scope(s.tenant_property)});
                 }},
             spec.form);
}

// The catalog of index specs given as JSON texts.
inline catalog::IndexCatalogSnapshot catalog_of(const std::vector<std::string>& specs) {
  catalog::IndexCatalogSnapshot catalog;
  for (const std::string& text : specs) {
    auto spec = json::read_document(text, [](json::Reader& r) { return ast::read_index_spec(r); });
    if (!spec) throw std::invalid_argument("index spec does not read: " + text);
    add_index(catalog, *spec);
  }
  return catalog;
}

// Equality, range (both directions), vector and text indexes over Person,
// KNOWS and Doc.
inline catalog::IndexCatalogSnapshot sample_catalog() {
  return catalog_of({
      R"({"node_equality":{"label":"Person","property":"name","unique":false}})",
      R"({"node_equality":{"label":"Person","property":"email","unique":true}})",
      R"({"node_range":{"label":"Person","property":"name","direction":"asc"}})",
      R"({"node_range":{"label":"Person","property":"age","direction":"desc"}})",
      R"({"edge_equality":{"label":"KNOWS","property":"since"}})",
      R"({"node_vector":{"label":"Doc","property":"emb","dimension":3,"metric":"cosine","tenant_property":null}})",
      R"({"node_text":{"label":"Doc","property":"body","tenant_property":null}})",
  });
}

}  // namespace quarn::planner::testing
