#include "db/config/runtime_index_catalog.h"

#include <cstdint>
#include <optional>
#include <random>
#include <variant>

#include "base/program_fault.h"
#include "base/siphash.h"
#include "base/try.h"

namespace quarn::db::config {

namespace {

namespace catalog = planner::catalog;

base::SipKey process_hash_key() {
  static const base::SipKey key = [] {
    std::random_device device;
    const auto word = [&] { return (std::uint64_t{device()} << 32) | device(); };
    const std::uint64_t k0 = word();
    return base::SipKey{k0, word()};
  }();
  return key;
}

// Each text with its length first, so ("ab", "c") and ("a", "bc") differ.
void hash_text(base::SipHash13& hash, std::string_view text) {
  const std::uint64_t length = text.size();
  hash.update({reinterpret_cast<const std::uint8_t*>(&length), sizeof length});
  hash.update(base::as_bytes(text));
}

template <class Key>
std::optional<Key> key_of(std::string_view scoped, ast::RangeIndexDirection direction) {
  const auto parts = split_scoped_secondary_index_property(scoped);
  if (!parts) return std::nullopt;
  if constexpr (std::is_same_v<Key, catalog::ScopedPropertyKey>) {
    (void)direction;
    return catalog::ScopedPropertyKey::try_new(parts->first, parts->second);
  } else {
    return catalog::ScopedPropertyDirectionKey::try_new(parts->first, parts->second, direction);
  }
}

template <class Set>
bool holds(const Set& set, std::string_view scoped,
           ast::RangeIndexDirection direction = ast::RangeIndexDirection::Asc) {
  const auto key = key_of<typename Set::key_type>(scoped, direction);
  return key && set.contains(*key);
}

catalog::ElementKind element_of(VectorElementType type) {
  return type == VectorElementType::Node ? catalog::ElementKind::Node : catalog::ElementKind::Edge;
}

catalog::SearchIndexScope scope_of(const std::optional<std::string>& tenant_property) {
  if (!tenant_property) return catalog::SearchIndexScope::Unscoped{};
  auto property = planner::NonEmptyString::try_new(*tenant_property);
  // A tenant property passed the component rule, so it is never empty.
  base::check_invariant(property.has_value(), "runtime tenant property is not empty");
  return catalog::SearchIndexScope::Tenant{std::move(*property)};
}

// Appends `definition` unless an entry covers the same elements.
template <class Definition>
void insert_once(std::vector<Definition>& list, Definition definition) {
  for (const Definition& entry : list) {
    if (entry.element_type() == definition.element_type() && entry.label() == definition.label() &&
        entry.property() == definition.property()) {
      return;
    }
  }
  list.push_back(std::move(definition));
}

// The search index tables of the snapshot, in list order.
template <class Definition, class Table, class MakeId>
void add_search_indexes(const std::vector<Definition>& list, Table& table, MakeId make_id) {
  table.reserve(list.size());
  for (const Definition& definition : list) {
    auto key = catalog::SearchIndexKey::try_new(element_of(definition.element_type()),
                                                definition.label(), definition.property());
    if (!key) continue;
    auto id = make_id(*key);
    table.emplace(std::move(*key), typename Table::mapped_type{
                                       std::move(id), scope_of(definition.tenant_property())});
  }
}

}  // namespace

std::size_t SeededCatalogKeyHash::operator()(const catalog::ScopedPropertyKey& key) const noexcept {
  base::SipHash13 hash(process_hash_key());
  hash_text(hash, key.label);
  hash_text(hash, key.property);
  return hash.finish();
}

std::size_t SeededCatalogKeyHash::operator()(
    const catalog::ScopedPropertyDirectionKey& key) const noexcept {
  base::SipHash13 hash(process_hash_key());
  hash_text(hash, key.label);
  hash_text(hash, key.property);
  hash.update_u8(static_cast<std::uint8_t>(key.direction));
  return hash.finish();
}

void RuntimeIndexCatalog::insert_dynamic_index(
    const index_v2::model::ValidatedDynamicIndexDefinition& definition) {
  std::visit([&](const auto& validated) { insert_runtime(validated.to_runtime()); },
             definition.variant());
}

std::expected<void, std::string> RuntimeIndexCatalog::try_insert_dynamic_index(
    const index_v2::model::ValidatedDynamicIndexDefinition& definition) {
  return std::visit(
      [&](const auto& validated) -> std::expected<void, std::string> {
        auto runtime = QUARN_TRY(validated.try_to_runtime());
        insert_runtime(std::move(runtime));
        return {};
      },
      definition.variant());
}

void RuntimeIndexCatalog::insert_runtime(const SecondaryIndexDefinition& definition) {
  const auto typed_key = [&](std::string_view stop_message) {
    auto key = scoped_property_key(definition.label(), definition.property());
    if (!key) base::program_fault(stop_message);
    return std::move(*key);
  };
  const auto direction_key = [&](std::string_view stop_message) {
    auto key = scoped_property_direction_key(definition.label(), definition.property(),
                                             definition.direction());
    if (!key) base::program_fault(stop_message);
    return std::move(*key);
  };
  switch (definition.kind()) {
    case SecondaryIndexKind::NodeEquality:
      node_equality_.insert_or_assign(typed_key("validated node equality index has a typed key"),
                                      definition.unique());
      return;
    case SecondaryIndexKind::NodeRange:
      node_range_.insert(direction_key("validated node range index has a typed key"));
      return;
    case SecondaryIndexKind::EdgeEquality:
      edge_equality_.insert(typed_key("validated edge equality index has a typed key"));
      return;
    case SecondaryIndexKind::EdgeRange:
      edge_range_.insert(direction_key("validated edge range index has a typed key"));
      return;
  }
}

void RuntimeIndexCatalog::insert_vector_definition(VectorIndexDefinition definition) {
  insert_once(vector_definitions_, std::move(definition));
}

void RuntimeIndexCatalog::insert_text_definition(TextIndexDefinition definition) {
  insert_once(text_definitions_, std::move(definition));
}

bool RuntimeIndexCatalog::contains_node_equality_scoped(std::string_view scoped) const {
  return holds(node_equality_, scoped);
}

bool RuntimeIndexCatalog::contains_node_unique_equality_scoped(std::string_view scoped) const {
  const auto key = key_of<PropertyKey>(scoped, ast::RangeIndexDirection::Asc);
  if (!key) return false;
  const auto found = node_equality_.find(*key);
  return found != node_equality_.end() && found->second;
}

bool RuntimeIndexCatalog::contains_edge_equality_scoped(std::string_view scoped) const {
  return holds(edge_equality_, scoped);
}

bool RuntimeIndexCatalog::contains_node_range_scoped(std::string_view scoped) const {
  return holds(node_range_, scoped, ast::RangeIndexDirection::Asc);
}

bool RuntimeIndexCatalog::contains_node_range_desc_scoped(std::string_view scoped) const {
  return holds(node_range_, scoped, ast::RangeIndexDirection::Desc);
}

bool RuntimeIndexCatalog::contains_edge_range_scoped(std::string_view scoped) const {
  return holds(edge_range_, scoped, ast::RangeIndexDirection::Asc);
}

bool RuntimeIndexCatalog::contains_edge_range_desc_scoped(std::string_view scoped) const {
  return holds(edge_range_, scoped, ast::RangeIndexDirection::Desc);
}

catalog::IndexCatalogSnapshot RuntimeIndexCatalog::planner_snapshot() const {
  catalog::IndexCatalogSnapshot snapshot;
  snapshot.node_equality_indexes.reserve(node_equality_.size());
  for (const auto& [key, unique] : node_equality_) {
    snapshot.node_equality_indexes.emplace(
        key, catalog::NodeEqualityIndexMeta{
                 catalog::node_equality_index_id(key),
                 unique ? catalog::IndexUniqueness::Unique : catalog::IndexUniqueness::NonUnique});
  }
  snapshot.node_range_indexes.reserve(node_range_.size());
  for (const auto& key : node_range_) {
    snapshot.node_range_indexes.emplace(
        key, catalog::NodeRangeIndexMeta{catalog::node_range_index_id(key)});
  }
  snapshot.edge_equality_indexes.reserve(edge_equality_.size());
  for (const auto& key : edge_equality_) {
    snapshot.edge_equality_indexes.emplace(
        key, catalog::EdgeEqualityIndexMeta{catalog::edge_equality_index_id(key)});
  }
  snapshot.edge_range_indexes.reserve(edge_range_.size());
  for (const auto& key : edge_range_) {
    snapshot.edge_range_indexes.emplace(
        key, catalog::EdgeRangeIndexMeta{catalog::edge_range_index_id(key)});
  }
  add_search_indexes(vector_definitions_, snapshot.vector_indexes, catalog::vector_index_id);
  add_search_indexes(text_definitions_, snapshot.text_indexes, catalog::text_index_id);
  return snapshot;
}

}  // namespace quarn::db::config
