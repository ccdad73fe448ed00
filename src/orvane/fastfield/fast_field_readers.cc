#include "orvane/fastfield/fast_field_readers.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/debug_quote.h"
#include "base/try.h"
#include "orvane/indexer/json_utils.h"

namespace orvane {
namespace {

constexpr std::string_view kDynamicFieldName = "_dynamic";

OrvaneError not_fast(std::string_view name) {
  return OrvaneError::invalid_argument(
      fmt::format("Field {} is not configured as fast field", quarn::base::debug_quoted(name)));
}

}  // namespace

IoResult<FastFieldReaders> FastFieldReaders::open(FileSlice fast_field_file, Schema schema) {
  ColumnarReader columnar = QUARN_TRY(ColumnarReader::open_inner(std::move(fast_field_file)));
  return FastFieldReaders(std::make_shared<const ColumnarReader>(std::move(columnar)), std::move(schema));
}

Result<std::optional<std::string>> FastFieldReaders::resolve_field(std::string_view name) const {
  std::optional<std::pair<Field, std::string_view>> found = schema_.find_field(name);
  if (!found) {
    auto dynamic = schema_.get_field(kDynamicFieldName);
    if (!dynamic) return std::nullopt;
    found.emplace(*dynamic, name);
  }
  const auto [field, path] = *found;
  const FieldEntry& entry = schema_.get_field_entry(field);
  if (entry.field_type().kind() == FieldType::Kind::JsonObject) {
    if (!entry.is_fast()) return std::unexpected(not_fast(name));
    if (path.empty()) return entry.name();
    return encode_column_name(entry.name(), path,
                              entry.field_type().options<JsonObjectOptions>().expand_dots_enabled);
  }
  if (!path.empty()) return std::nullopt;
  if (!entry.is_fast()) return std::unexpected(not_fast(name));
  return entry.name();
}

Result<std::optional<DynamicColumnHandle>> FastFieldReaders::dynamic_column_handle(std::string_view name,
                                                                                   ColumnType column_type) const {
  const std::optional<std::string> column_name = QUARN_TRY(resolve_field(name));
  if (!column_name) return std::nullopt;
  const std::vector<DynamicColumnHandle> handles = QUARN_TRY(columnar_->read_columns(*column_name));
  const auto found = std::ranges::find_if(
      handles, [&](const DynamicColumnHandle& handle) { return handle.column_type() == column_type; });
  if (found == handles.end()) return std::nullopt;
  return *found;
}

Result<std::vector<DynamicColumnHandle>> FastFieldReaders::list_dynamic_column_handles(std::string_view name) const {
  const std::optional<std::string> column_name = QUARN_TRY(resolve_field(name));
  if (!column_name) return std::vector<DynamicColumnHandle>{};
  std::vector<DynamicColumnHandle> handles = QUARN_TRY(columnar_->read_columns_async(*column_name));
  return handles;
}

Result<std::optional<DynamicColumn>> FastFieldReaders::open_typed(std::string_view name,
                                                                  ColumnType column_type) const {
  const std::optional<DynamicColumnHandle> handle = QUARN_TRY(dynamic_column_handle(name, column_type));
  if (!handle) return std::nullopt;
  DynamicColumn column = QUARN_TRY(handle->open());
  return column;
}

Result<Column<std::uint64_t>> FastFieldReaders::u64(std::string_view name) const {
  std::optional<DynamicColumn> column = QUARN_TRY(open_typed(name, ColumnType::U64));
  if (column) {
    if (std::optional<Column<std::uint64_t>> typed = std::move(*column).into_u64()) return std::move(*typed);
  }
  return std::unexpected(OrvaneError::schema_error(
      fmt::format("Field `{}` is missing or is not configured as a fast field.", name)));
}

Result<std::optional<std::pair<Column<std::uint64_t>, ColumnType>>> FastFieldReaders::u64_lenient_for_type(
    std::optional<std::span<const ColumnType>> allowed, std::string_view name) const {
  const std::optional<std::string> column_name = QUARN_TRY(resolve_field(name));
  if (!column_name) return std::nullopt;
  const std::vector<DynamicColumnHandle> handles = QUARN_TRY(columnar_->read_columns(*column_name));
  for (const DynamicColumnHandle& handle : handles) {
    if (allowed && std::ranges::find(*allowed, handle.column_type()) == allowed->end()) continue;
    std::optional<Column<std::uint64_t>> column = QUARN_TRY(handle.open_u64_lenient());
    if (!column) return std::nullopt;
    return std::pair{std::move(*column), handle.column_type()};
  }
  return std::nullopt;
}

Result<std::optional<StrColumn>> FastFieldReaders::str(std::string_view name) const {
  std::optional<DynamicColumn> column = QUARN_TRY(open_typed(name, ColumnType::Str));
  if (!column) return std::nullopt;
  return std::move(*column).into_str();
}

Result<std::optional<BytesColumn>> FastFieldReaders::bytes(std::string_view name) const {
  std::optional<DynamicColumn> column = QUARN_TRY(open_typed(name, ColumnType::Bytes));
  if (!column) return std::nullopt;
  return std::move(*column).into_bytes();
}

}  // namespace orvane
