// Writing a columnar file from a ColumnarWriter and reading columns back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane/columnar/columnar/columnar_writer.h"
#include "orvane/columnar/columnar/reader.h"
#include "columnar/columnar/column_text.h"

namespace orvane::columnar_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes write_file(ColumnarWriter& writer, std::uint32_t num_rows) {
  VecWriter out;
  const auto written = writer.serialize(num_rows, out);
  if (!written) throw std::logic_error(written.error().message());
  return out.take();
}

inline ColumnarReader open_reader(const Bytes& bytes) {
  auto reader = ColumnarReader::open_inner(FileSlice(bytes));
  if (!reader) throw std::logic_error(reader.error().message());
  return std::move(*reader);
}

// The one column of that name and type.
inline DynamicColumn open_column(const ColumnarReader& reader, const std::string& name, ColumnType type) {
  auto handles = reader.read_columns(name);
  if (!handles) throw std::logic_error(handles.error().message());
  for (const DynamicColumnHandle& handle : *handles) {
    if (handle.column_type() != type) continue;
    auto column = handle.open();
    if (!column) throw std::logic_error(column.error().message());
    return std::move(*column);
  }
  throw std::logic_error("no column " + name + " of type " + std::string(debug(type)));
}

template <typename T>
std::vector<T> all_values(const Column<T>& column) {
  std::vector<T> values;
  for (std::uint32_t row = 0; row < column.values->num_vals(); ++row) values.push_back(column.values->get_val(row));
  return values;
}

inline std::string key_text(std::string_view name, ColumnType type) {
  std::string key(name);
  key.push_back('\0');
  key.push_back(static_cast<char>(to_code(type)));
  return key;
}

}  // namespace orvane::columnar_test
