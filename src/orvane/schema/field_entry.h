// A field of a schema: its name and its type with the type's options, and
// the rules that say whether the field is indexed, keeps field norms, is
// fast and is stored.
//
// Thread-safety: value types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/schema/field_options.h"
#include "orvane/schema/value_type.h"

namespace orvane {

// The value type of a field together with its options. Variant order is
// the order of the JSON type names.
class FieldType {
 public:
  enum class Kind : std::uint8_t { Str, U64, I64, F64, Bool, Date, Facet, Bytes, JsonObject, IpAddr };

  static FieldType str(TextOptions options) { return FieldType(Kind::Str, std::move(options)); }
  static FieldType u64(NumericOptions options) { return FieldType(Kind::U64, options); }
  static FieldType i64(NumericOptions options) { return FieldType(Kind::I64, options); }
  static FieldType f64(NumericOptions options) { return FieldType(Kind::F64, options); }
  static FieldType boolean(NumericOptions options) { return FieldType(Kind::Bool, options); }
  static FieldType date(DateOptions options) { return FieldType(Kind::Date, options); }
  static FieldType facet(FacetOptions options) { return FieldType(Kind::Facet, options); }
  static FieldType bytes(BytesOptions options) { return FieldType(Kind::Bytes, options); }
  static FieldType json_object(JsonObjectOptions options) { return FieldType(Kind::JsonObject, std::move(options)); }
  static FieldType ip_addr(IpAddrOptions options) { return FieldType(Kind::IpAddr, options); }

  Kind kind() const { return kind_; }
  // The value type of the field's terms.
  Type value_type() const { return static_cast<Type>(kind_); }
  // "text", "u64", ... as in the schema's JSON form.
  std::string_view json_name() const { return json_name(kind_); }
  static std::string_view json_name(Kind kind);

  // The options record of the variant; the caller names the right one.
  template <typename Options>
  const Options& options() const {
    return std::get<Options>(options_);
  }
  template <typename Options>
  const Options* options_if() const {
    return std::get_if<Options>(&options_);
  }

  friend bool operator==(const FieldType&, const FieldType&) = default;

 private:
  using AnyOptions = std::variant<TextOptions, NumericOptions, DateOptions, FacetOptions, BytesOptions,
                                  JsonObjectOptions, IpAddrOptions>;
  FieldType(Kind kind, AnyOptions options) : kind_(kind), options_(std::move(options)) {}

  Kind kind_;
  AnyOptions options_;
};

// A name is valid when it is not empty and does not start with '-'.
bool is_valid_field_name(std::string_view name);

class FieldEntry {
 public:
  FieldEntry(std::string name, FieldType field_type) : name_(std::move(name)), field_type_(std::move(field_type)) {}

  // Both stop the process when the name is not valid.
  static FieldEntry new_u64(std::string name, NumericOptions options);
  static FieldEntry new_text(std::string name, TextOptions options);

  const std::string& name() const { return name_; }
  const FieldType& field_type() const { return field_type_; }

  bool is_indexed() const;
  bool has_fieldnorms() const;
  bool is_fast() const;
  bool is_stored() const;
  // The postings detail of an indexed field: text and JSON object fields
  // take it from their indexing options, the other types use Basic. None
  // when the field is not indexed.
  std::optional<IndexRecordOption> index_record_option() const;

  friend bool operator==(const FieldEntry&, const FieldEntry&) = default;

 private:
  std::string name_;
  FieldType field_type_;
};

}  // namespace orvane
