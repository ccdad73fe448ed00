// Reading columns back as text: each row's values, and the terms of a
// dictionary. Shared by the columnar tests and fuzz targets (no test
// framework needed).
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "orvane/columnar/dynamic_column.h"
#include "orvane/sstable/streamer.h"

namespace orvane::columnar_test {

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
                rows[row].push_back(value.to_string());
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

}  // namespace orvane::columnar_test
