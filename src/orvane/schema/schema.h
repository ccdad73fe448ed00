// The schema of a text index: its field entries in field order, looked up
// by name or by a dotted path that starts with a field name. Built once by
// a SchemaBuilder and immutable afterwards.
//
// Thread-safety: a Schema is immutable and shared by reference count; a
// SchemaBuilder is thread-compatible.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane/error.h"
#include "orvane/schema/field.h"
#include "orvane/schema/field_entry.h"

namespace orvane {

class Schema;

class SchemaBuilder {
 public:
  SchemaBuilder() = default;

  // Appends the entry; the first field is Field(0). A name added twice
  // stops the process (callers never do it; stored schemas are checked by
  // their reader first).
  Field add_field(FieldEntry entry);
  Field add_text_field(std::string_view name, TextOptions options);
  bool contains(std::string_view name) const { return names_.contains(std::string(name)); }
  Schema build() &&;

 private:
  std::vector<FieldEntry> entries_;
  std::unordered_map<std::string, Field> names_;
};

class Schema {
 public:
  // An empty schema.
  Schema();
  static SchemaBuilder builder() { return SchemaBuilder(); }

  // Exact, case-sensitive look-up; FieldNotFound with the name otherwise.
  Result<Field> get_field(std::string_view name) const;
  // The field that the dotted path starts with, and the rest of the path
  // (a sub-range of `path`, escapes kept; empty when the whole path is a
  // field name). The longest matching prefix wins.
  std::optional<std::pair<Field, std::string_view>> find_field(std::string_view path) const;

  // The field must come from this schema.
  const FieldEntry& get_field_entry(Field field) const;
  const FieldEntry& field_entry(Field field) const { return get_field_entry(field); }
  std::size_t num_fields() const { return inner_->entries.size(); }
  const std::vector<FieldEntry>& entries() const { return inner_->entries; }
  // (Field, entry) pairs in field order.
  auto fields() const {
    return std::views::iota(std::uint32_t{0}, static_cast<std::uint32_t>(inner_->entries.size())) |
           std::views::transform([inner = inner_.get()](std::uint32_t i) {
             return std::pair<Field, const FieldEntry&>(Field::from_field_id(i), inner->entries[i]);
           });
  }

  // Equal entries in the same order; the name maps follow from them.
  friend bool operator==(const Schema& a, const Schema& b) {
    return a.inner_ == b.inner_ || a.inner_->entries == b.inner_->entries;
  }

 private:
  friend class SchemaBuilder;
  struct Inner {
    std::vector<FieldEntry> entries;
    std::unordered_map<std::string, Field> names;
  };
  explicit Schema(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  std::optional<Field> lookup(std::string_view name) const;

  std::shared_ptr<const Inner> inner_;
};

}  // namespace orvane
