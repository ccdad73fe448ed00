// The fast-field readers of a segment: the segment's columnar file, opened
// once, and the schema that turns a field name into column names.
//
// A name is a schema field ("entity_id") or a JSON field followed by a
// dotted path inside it ("attrs.color"); with a "_dynamic" field in the
// schema, a name that starts with no field is a path inside "_dynamic".
// Names of no field give none (an empty list); a field that exists but is
// not fast fails with InvalidArgument "Field \"name\" is not configured as
// fast field". Every accessor opens its column anew.
//
// Thread-safety: immutable; shared by the searchers of a segment.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/columnar/columnar/reader.h"
#include "orvane/columnar/dynamic_column.h"
#include "orvane/common/file_slice.h"
#include "orvane/common/io_error.h"
#include "orvane/error.h"
#include "orvane/schema/schema.h"

namespace orvane {

class FastFieldReaders {
 public:
  // The columnar reader's errors are returned as they are.
  static IoResult<FastFieldReaders> open(FileSlice fast_field_file, Schema schema);

  // The column name under which the field's columns are stored.
  Result<std::optional<std::string>> resolve_field(std::string_view name) const;
  Result<std::optional<DynamicColumnHandle>> dynamic_column_handle(std::string_view name,
                                                                   ColumnType column_type) const;
  // Every column of the name, every type (a blocking call).
  Result<std::vector<DynamicColumnHandle>> list_dynamic_column_handles(std::string_view name) const;

  // The U64 column of the name; SchemaError "Field `name` is missing or is
  // not configured as a fast field." when there is none.
  Result<Column<std::uint64_t>> u64(std::string_view name) const;
  // The first column of the name whose type is allowed (any type without a
  // list), read as its order-preserving u64 codes, with its type.
  Result<std::optional<std::pair<Column<std::uint64_t>, ColumnType>>> u64_lenient_for_type(
      std::optional<std::span<const ColumnType>> allowed, std::string_view name) const;
  Result<std::optional<StrColumn>> str(std::string_view name) const;
  Result<std::optional<BytesColumn>> bytes(std::string_view name) const;
  // The column of values of type T (IP addresses, numbers, dates, bools).
  template <typename T>
  Result<std::optional<Column<T>>> column_opt(std::string_view name) const {
    auto column = open_typed(name, kColumnTypeOf<T>);
    if (!column) return std::unexpected(std::move(column).error());
    if (!*column) return std::nullopt;
    if (auto* typed = std::get_if<Column<T>>(&(*column)->kind())) return std::move(*typed);
    return std::nullopt;
  }

  const ColumnarReader& columnar() const { return *columnar_; }
  std::shared_ptr<const ColumnarReader> shared_columnar() const { return columnar_; }
  const Schema& schema() const { return schema_; }

 private:
  FastFieldReaders(std::shared_ptr<const ColumnarReader> columnar, Schema schema)
      : columnar_(std::move(columnar)), schema_(std::move(schema)) {}

  Result<std::optional<DynamicColumn>> open_typed(std::string_view name, ColumnType column_type) const;

  std::shared_ptr<const ColumnarReader> columnar_;
  Schema schema_;
};

}  // namespace orvane
