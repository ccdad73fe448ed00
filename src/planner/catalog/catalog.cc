#include "planner/catalog/catalog.h"

#include "planner/ir/order.h"

namespace quarn::planner::catalog {

using planner::debug_name;
namespace {

std::size_t combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::size_t hash_text(std::string_view text) { return std::hash<std::string_view>()(text); }

void write_meta_id(CanonicalSink& sink, const NonEmptyString& index_id) {
  CanonicalRecord(sink).member("index_id", index_id);
}

}  // namespace

std::string_view display_string(ElementKind kind) { return kind == ElementKind::Node ? "node" : "edge"; }
std::string_view debug_name(ElementKind kind) { return kind == ElementKind::Node ? "Node" : "Edge"; }
void write_canonical(CanonicalSink& sink, ElementKind kind) { write_unit_variant(sink, display_string(kind)); }

std::string_view display_string(SearchIndexKind kind) { return kind == SearchIndexKind::Vector ? "vector" : "text"; }

std::string_view debug_name(IndexUniqueness uniqueness) {
  return uniqueness == IndexUniqueness::Unique ? "Unique" : "NonUnique";
}
void write_canonical(CanonicalSink& sink, IndexUniqueness uniqueness) {
  write_unit_variant(sink, uniqueness == IndexUniqueness::Unique ? "unique" : "non_unique");
}

std::optional<ScopedPropertyKey> ScopedPropertyKey::try_new(std::string_view label, std::string_view property) {
  auto l = NonEmptyString::try_new(std::string(label));
  if (!l) return std::nullopt;
  auto p = NonEmptyString::try_new(std::string(property));
  if (!p) return std::nullopt;
  return ScopedPropertyKey{std::move(*l), std::move(*p)};
}

std::string display_string(const ScopedPropertyKey& key) { return fmt::format("{}:{}", key.label, key.property); }

void append_debug(std::string& out, const ScopedPropertyKey& key) {
  DebugRecord(out, "ScopedPropertyKey").field("label", key.label).field("property", key.property);
}

void write_canonical(CanonicalSink& sink, const ScopedPropertyKey& key) {
  CanonicalRecord(sink).member("label", key.label).member("property", key.property);
}

std::optional<ScopedPropertyDirectionKey> ScopedPropertyDirectionKey::try_new(std::string_view label,
                                                                              std::string_view property,
                                                                              ast::RangeIndexDirection direction) {
  auto key = ScopedPropertyKey::try_new(label, property);
  if (!key) return std::nullopt;
  return ScopedPropertyDirectionKey{std::move(key->label), std::move(key->property), direction};
}

std::string display_string(const ScopedPropertyDirectionKey& key) {
  return fmt::format("{}:{}:{}", key.label, key.property, debug_name(key.direction));
}

void append_debug(std::string& out, const ScopedPropertyDirectionKey& key) {
  DebugRecord(out, "ScopedPropertyDirectionKey")
      .field("label", key.label)
      .field("property", key.property)
      .field_text("direction", debug_name(key.direction));
}

void write_canonical(CanonicalSink& sink, const ScopedPropertyDirectionKey& key) {
  CanonicalRecord(sink)
      .member("label", key.label)
      .member("property", key.property)
      .member("direction", ast::json_name(key.direction));
}

std::optional<SearchIndexKey> SearchIndexKey::try_new(ElementKind element, std::string_view label,
                                                      std::string_view property) {
  auto key = ScopedPropertyKey::try_new(label, property);
  if (!key) return std::nullopt;
  return SearchIndexKey{element, std::move(key->label), std::move(key->property)};
}

std::string display_string(const SearchIndexKey& key) {
  return fmt::format("{}:{}:{}", display_string(key.element), key.label, key.property);
}

void append_debug(std::string& out, const SearchIndexKey& key) {
  DebugRecord(out, "SearchIndexKey")
      .field_text("element", debug_name(key.element))
      .field("label", key.label)
      .field("property", key.property);
}

void write_canonical(CanonicalSink& sink, const SearchIndexKey& key) {
  CanonicalRecord(sink).member("element", key.element).member("label", key.label).member("property", key.property);
}

void append_debug(std::string& out, const NodeSearchIndexKey& key) {
  DebugRecord(out, "NodeSearchIndexKey").field("label", key.label).field("property", key.property);
}
void append_debug(std::string& out, const EdgeSearchIndexKey& key) {
  DebugRecord(out, "EdgeSearchIndexKey").field("label", key.label).field("property", key.property);
}
void write_canonical(CanonicalSink& sink, const NodeSearchIndexKey& key) { write_canonical(sink, key.search_key()); }
void write_canonical(CanonicalSink& sink, const EdgeSearchIndexKey& key) { write_canonical(sink, key.search_key()); }

const NonEmptyString* SearchIndexScope::tenant_property() const {
  const auto* tenant = std::get_if<Tenant>(&form_);
  return tenant ? &tenant->property : nullptr;
}

void append_debug(std::string& out, const SearchIndexScope& scope) {
  if (const NonEmptyString* property = scope.tenant_property()) {
    DebugRecord(out, "Tenant").field("property", *property);
  } else {
    out += "Unscoped";
  }
}

void write_canonical(CanonicalSink& sink, const SearchIndexScope& scope) {
  if (const NonEmptyString* property = scope.tenant_property()) {
    sink.write('{');
    ast::write_canonical_string(sink, "tenant");
    sink.write(':');
    CanonicalRecord(sink).member("property", *property);
    sink.write('}');
  } else {
    write_unit_variant(sink, "unscoped");
  }
}

void append_debug(std::string& out, const NodeEqualityIndexMeta& meta) {
  DebugRecord(out, "NodeEqualityIndexMeta")
      .field("index_id", meta.index_id)
      .field_text("uniqueness", debug_name(meta.uniqueness));
}
void append_debug(std::string& out, const EdgeEqualityIndexMeta& meta) {
  DebugRecord(out, "EdgeEqualityIndexMeta").field("index_id", meta.index_id);
}
void append_debug(std::string& out, const NodeRangeIndexMeta& meta) {
  DebugRecord(out, "NodeRangeIndexMeta").field("index_id", meta.index_id);
}
void append_debug(std::string& out, const EdgeRangeIndexMeta& meta) {
  DebugRecord(out, "EdgeRangeIndexMeta").field("index_id", meta.index_id);
}
void append_debug(std::string& out, const VectorIndexMeta& meta) {
  DebugRecord(out, "VectorIndexMeta").field("index_id", meta.index_id).field("scope", meta.scope);
}
void append_debug(std::string& out, const TextIndexMeta& meta) {
  DebugRecord(out, "TextIndexMeta").field("index_id", meta.index_id).field("scope", meta.scope);
}

void write_canonical(CanonicalSink& sink, const NodeEqualityIndexMeta& meta) {
  CanonicalRecord(sink).member("index_id", meta.index_id).member("uniqueness", meta.uniqueness);
}
void write_canonical(CanonicalSink& sink, const EdgeEqualityIndexMeta& meta) { write_meta_id(sink, meta.index_id); }
void write_canonical(CanonicalSink& sink, const NodeRangeIndexMeta& meta) { write_meta_id(sink, meta.index_id); }
void write_canonical(CanonicalSink& sink, const EdgeRangeIndexMeta& meta) { write_meta_id(sink, meta.index_id); }

NonEmptyString node_equality_index_id(const ScopedPropertyKey& key) {
  return NonEmptyString::from_prefixed_display("node_eq:", key);
}
NonEmptyString edge_equality_index_id(const ScopedPropertyKey& key) {
  return NonEmptyString::from_prefixed_display("edge_eq:", key);
}
NonEmptyString node_range_index_id(const ScopedPropertyDirectionKey& key) {
  return NonEmptyString::from_prefixed_display("node_range:", key);
}
NonEmptyString edge_range_index_id(const ScopedPropertyDirectionKey& key) {
  return NonEmptyString::from_prefixed_display("edge_range:", key);
}
NonEmptyString vector_index_id(const SearchIndexKey& key) { return NonEmptyString::from_prefixed_display("vector:", key); }
NonEmptyString text_index_id(const SearchIndexKey& key) { return NonEmptyString::from_prefixed_display("text:", key); }

std::size_t ScopedPropertyKeyHash::operator()(const ScopedPropertyKey& key) const noexcept {
  return combine(hash_text(key.label), hash_text(key.property));
}
std::size_t ScopedPropertyDirectionKeyHash::operator()(const ScopedPropertyDirectionKey& key) const noexcept {
  return combine(combine(hash_text(key.label), hash_text(key.property)), static_cast<std::size_t>(key.direction));
}
std::size_t SearchIndexKeyHash::operator()(const SearchIndexKey& key) const noexcept {
  return combine(combine(static_cast<std::size_t>(key.element), hash_text(key.label)), hash_text(key.property));
}

}  // namespace quarn::planner::catalog
