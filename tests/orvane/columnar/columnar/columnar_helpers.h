// Writing a columnar file from a ColumnarWriter and reading columns back.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane/columnar/columnar/columnar_writer.h"
#include "orvane/columnar/columnar/reader.h"
#include "orvane/sstable/streamer.h"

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

template <typename T>
std::vector<T> doc_values(const Column<T>& column, std::uint32_t doc) {
  std::vector<T> values;
  DocValues<T> iter = column.values_for_doc(doc);
  while (const std::optional<T> value = iter.next()) values.push_back(*value);
  return values;
}

// The terms of a dictionary-encoded column, by ordinal.
inline std::vector<std::string> dictionary_terms(const BytesColumn& column) {
  std::vector<std::string> terms;
  auto stream = sstable::StreamerBuilder<sstable::VoidValueReader>(*column.dictionary).into_stream();
  if (!stream) throw std::logic_error(stream.error().message());
  while (true) {
    auto advanced = stream->advance();
    if (!advanced) throw std::logic_error(advanced.error().message());
    if (!*advanced) break;
    terms.emplace_back(reinterpret_cast<const char*>(stream->key().data()), stream->key().size());
  }
  return terms;
}

// Each row's values of a column as texts: numbers in decimal, bools as
// true/false, dates as nanoseconds, terms as themselves.
inline std::vector<std::vector<std::string>> rows_as_text(const DynamicColumn& column, std::uint32_t num_rows) {
  std::vector<std::vector<std::string>> rows(num_rows);
  std::visit(
      [&](const auto& typed) {
        using T = std::decay_t<decltype(typed)>;
        for (std::uint32_t row = 0; row < num_rows; ++row) {
          if constexpr (std::is_same_v<T, BytesColumn> || std::is_same_v<T, StrColumn>) {
            const BytesColumn& bytes = [&]() -> const BytesColumn& {
              if constexpr (std::is_same_v<T, StrColumn>) return typed.bytes; else return typed;
            }();
            const std::vector<std::string> terms = dictionary_terms(bytes);
            for (std::uint64_t ord : doc_values(bytes.term_ord_column, row)) rows[row].push_back(terms.at(ord));
          } else {
            for (const auto& value : doc_values(typed, row)) {
              using V = std::decay_t<decltype(value)>;
              if constexpr (std::is_same_v<V, bool>) {
                rows[row].push_back(value ? "true" : "false");
              } else if constexpr (std::is_same_v<V, DateTime>) {
                rows[row].push_back(std::to_string(value.into_timestamp_nanos()));
              } else if constexpr (std::is_same_v<V, Ipv6Addr>) {
                rows[row].push_back("ip");
              } else {
                rows[row].push_back(fmt::format("{}", value));
              }
            }
          }
        }
      },
      column.kind());
  return rows;
}

inline std::string key_text(std::string_view name, ColumnType type) {
  std::string key(name);
  key.push_back('\0');
  key.push_back(static_cast<char>(to_code(type)));
  return key;
}

}  // namespace orvane::columnar_test
