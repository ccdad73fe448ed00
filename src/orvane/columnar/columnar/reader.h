// Opens a columnar (.fast) file (layout in format.h) and finds its columns
// by name.
//
// Opening checks the footer (magic, version 1 or 2, a directory length that
// fits), and every column range taken from the directory must lie inside the
// column data: a corrupt file is invalid data, never a read outside it.
//
// Thread-safety: immutable once opened; safe for concurrent access.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/columnar/column_type.h"
#include "orvane/columnar/dynamic_column.h"
#include "orvane/common/file_slice.h"
#include "orvane/sstable/dictionary.h"
#include "orvane/sstable/streamer.h"
#include "orvane/sstable/value.h"

namespace orvane {

using ColumnDirectory = sstable::Dictionary<sstable::RangeValueReader>;

inline constexpr std::string_view kEmptyColumnName = "Empty column name.";

// The name and one 0x00 byte: the key prefix of every column of that name.
std::string column_dictionary_prefix_for_column_name(std::string_view column_name);

// The handles of a stream over the directory, in key order. An empty key is
// "Empty column name.", a type code above 7 "Unknown column code `{}`".
IoResult<std::vector<DynamicColumnHandle>> read_all_columns_in_stream(
    sstable::Streamer<sstable::RangeValueReader>& stream, const FileSlice& column_data, FormatVersion format_version);

class ColumnarReader {
 public:
  static IoResult<ColumnarReader> open_inner(FileSlice file);

  // The columns of one name, by type code; none for an unknown name.
  IoResult<std::vector<DynamicColumnHandle>> read_columns(std::string_view column_name) const;
  // The same; the directory is in memory or read through the same handles.
  IoResult<std::vector<DynamicColumnHandle>> read_columns_async(std::string_view column_name) const {
    return read_columns(column_name);
  }
  // Every column as (name, handle), in key order; names are decoded as
  // UTF-8 with invalid sequences replaced.
  IoResult<std::vector<std::pair<std::string, DynamicColumnHandle>>> iter_columns() const;

  std::uint32_t num_docs() const { return num_docs_; }
  FormatVersion format_version() const { return format_version_; }
  std::uint64_t num_columns() const { return column_dictionary_->num_terms(); }

 private:
  ColumnarReader(std::shared_ptr<const ColumnDirectory> directory, FileSlice column_data, std::uint32_t num_docs,
                 FormatVersion format_version)
      : column_dictionary_(std::move(directory)),
        column_data_(std::move(column_data)),
        num_docs_(num_docs),
        format_version_(format_version) {}

  std::shared_ptr<const ColumnDirectory> column_dictionary_;
  FileSlice column_data_;
  std::uint32_t num_docs_;
  FormatVersion format_version_;
};

}  // namespace orvane
