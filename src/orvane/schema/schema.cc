#include "orvane/schema/schema.h"

#include <fmt/format.h>

#include "base/program_fault.h"
#include "orvane/schema/json_path.h"

namespace orvane {

Field SchemaBuilder::add_field(FieldEntry entry) {
  const Field field = Field::from_field_id(static_cast<std::uint32_t>(entries_.size()));
  if (!names_.emplace(entry.name(), field).second) {
    quarn::base::program_fault(fmt::format("Field already exists in schema {}", entry.name()));
  }
  entries_.push_back(std::move(entry));
  return field;
}

Field SchemaBuilder::add_text_field(std::string_view name, TextOptions options) {
  return add_field(FieldEntry::new_text(std::string(name), std::move(options)));
}

Schema SchemaBuilder::build() && {
  return Schema(std::make_shared<const Schema::Inner>(Schema::Inner{std::move(entries_), std::move(names_)}));
}

Schema::Schema() : inner_(std::make_shared<const Inner>()) {}

std::optional<Field> Schema::lookup(std::string_view name) const {
  // The map is keyed by owned strings; one copy per look-up keeps it simple.
  const auto it = inner_->names.find(std::string(name));
  if (it == inner_->names.end()) return std::nullopt;
  return it->second;
}

Result<Field> Schema::get_field(std::string_view name) const {
  if (auto field = lookup(name)) return *field;
  return std::unexpected(OrvaneError::field_not_found(std::string(name)));
}

std::optional<std::pair<Field, std::string_view>> Schema::find_field(std::string_view path) const {
  if (auto field = lookup(path)) return std::pair(*field, std::string_view());
  std::vector<std::size_t> dots;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '\\') {
      ++i;  // the escaped character, whatever it is
    } else if (path[i] == '.') {
      dots.push_back(i);
    }
  }
  for (auto it = dots.rbegin(); it != dots.rend(); ++it) {
    const std::string_view prefix = path.substr(0, *it);
    const std::string_view rest = path.substr(*it + 1);
    if (auto field = lookup(prefix)) return std::pair(*field, rest);
    const std::vector<std::string> segments = split_json_path(prefix);
    std::string unescaped = segments.front();
    for (std::size_t s = 1; s < segments.size(); ++s) {
      unescaped.push_back('.');
      unescaped.append(segments[s]);
    }
    if (auto field = lookup(unescaped)) return std::pair(*field, rest);
  }
  return std::nullopt;
}

const FieldEntry& Schema::get_field_entry(Field field) const {
  if (field.field_id() >= inner_->entries.size()) {
    quarn::base::program_fault(fmt::format("field {} is not in a schema of {} fields", field.field_id(),
                                           inner_->entries.size()));
  }
  return inner_->entries[field.field_id()];
}

}  // namespace orvane
