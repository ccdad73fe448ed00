#include "orvane/schema/field_entry.h"

#include "base/program_fault.h"

namespace orvane {
namespace {

FieldEntry checked_entry(std::string name, FieldType field_type) {
  if (!is_valid_field_name(name)) quarn::base::program_fault("assertion failed: is_valid_field_name(&field_name)");
  return FieldEntry(std::move(name), std::move(field_type));
}

}  // namespace

std::string_view FieldType::json_name(Kind kind) {
  constexpr std::string_view kNames[] = {"text", "u64",   "i64",   "f64",         "bool",
                                         "date", "facet", "bytes", "json_object", "ip_addr"};
  return kNames[static_cast<std::size_t>(kind)];
}

bool is_valid_field_name(std::string_view name) { return !name.empty() && name.front() != '-'; }

FieldEntry FieldEntry::new_u64(std::string name, NumericOptions options) {
  return checked_entry(std::move(name), FieldType::u64(options));
}

FieldEntry FieldEntry::new_text(std::string name, TextOptions options) {
  return checked_entry(std::move(name), FieldType::str(std::move(options)));
}

bool FieldEntry::is_indexed() const {
  switch (field_type_.kind()) {
    case FieldType::Kind::Str:
      return field_type_.options<TextOptions>().indexing.has_value();
    case FieldType::Kind::U64:
    case FieldType::Kind::I64:
    case FieldType::Kind::F64:
    case FieldType::Kind::Bool:
      return field_type_.options<NumericOptions>().indexed;
    case FieldType::Kind::Date:
      return field_type_.options<DateOptions>().indexed;
    case FieldType::Kind::Facet:
      return true;
    case FieldType::Kind::Bytes:
      return field_type_.options<BytesOptions>().indexed;
    case FieldType::Kind::JsonObject:
      return field_type_.options<JsonObjectOptions>().indexing.has_value();
    case FieldType::Kind::IpAddr:
      return field_type_.options<IpAddrOptions>().indexed;
  }
  return false;
}

bool FieldEntry::has_fieldnorms() const {
  switch (field_type_.kind()) {
    case FieldType::Kind::Str: {
      const auto& indexing = field_type_.options<TextOptions>().indexing;
      return indexing && indexing->fieldnorms;
    }
    case FieldType::Kind::U64:
    case FieldType::Kind::I64:
    case FieldType::Kind::F64:
    case FieldType::Kind::Bool: {
      const auto& options = field_type_.options<NumericOptions>();
      return options.fieldnorms && options.indexed;
    }
    case FieldType::Kind::Date: {
      const auto& options = field_type_.options<DateOptions>();
      return options.fieldnorms && options.indexed;
    }
    case FieldType::Kind::Facet:
    case FieldType::Kind::JsonObject:
      return false;
    case FieldType::Kind::Bytes:
      return field_type_.options<BytesOptions>().fieldnorms;
    case FieldType::Kind::IpAddr:
      return field_type_.options<IpAddrOptions>().fieldnorms;
  }
  return false;
}

bool FieldEntry::is_fast() const {
  switch (field_type_.kind()) {
    case FieldType::Kind::Str:
      return field_type_.options<TextOptions>().fast.is_enabled();
    case FieldType::Kind::U64:
    case FieldType::Kind::I64:
    case FieldType::Kind::F64:
    case FieldType::Kind::Bool:
      return field_type_.options<NumericOptions>().fast;
    case FieldType::Kind::Date:
      return field_type_.options<DateOptions>().fast;
    case FieldType::Kind::Facet:
      return true;
    case FieldType::Kind::Bytes:
      return field_type_.options<BytesOptions>().fast;
    case FieldType::Kind::JsonObject:
      return field_type_.options<JsonObjectOptions>().fast.is_enabled();
    case FieldType::Kind::IpAddr:
      return field_type_.options<IpAddrOptions>().fast;
  }
  return false;
}

bool FieldEntry::is_stored() const {
  switch (field_type_.kind()) {
    case FieldType::Kind::Str:
      return field_type_.options<TextOptions>().stored;
    case FieldType::Kind::U64:
    case FieldType::Kind::I64:
    case FieldType::Kind::F64:
    case FieldType::Kind::Bool:
      return field_type_.options<NumericOptions>().stored;
    case FieldType::Kind::Date:
      return field_type_.options<DateOptions>().stored;
    case FieldType::Kind::Facet:
      return field_type_.options<FacetOptions>().stored;
    case FieldType::Kind::Bytes:
      return field_type_.options<BytesOptions>().stored;
    case FieldType::Kind::JsonObject:
      return field_type_.options<JsonObjectOptions>().stored;
    case FieldType::Kind::IpAddr:
      return field_type_.options<IpAddrOptions>().stored;
  }
  return false;
}

std::optional<IndexRecordOption> FieldEntry::index_record_option() const {
  if (!is_indexed()) return std::nullopt;
  if (const auto* text = field_type_.options_if<TextOptions>()) return text->indexing->record;
  if (const auto* json = field_type_.options_if<JsonObjectOptions>()) return json->indexing->record;
  return IndexRecordOption::Basic;
}

}  // namespace orvane
