#include "orvane/columnar/columnar/reader.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/endian.h"
#include "base/try.h"
#include "json/utf8.h"
#include "orvane/columnar/columnar/format.h"

namespace orvane {

namespace qb = quarn::base;

namespace {

// The handle of one directory entry; `key` is at least one byte.
IoResult<DynamicColumnHandle> handle_of(ByteView key, const ByteRange& range, const FileSlice& column_data,
                                        FormatVersion format_version) {
  const std::uint8_t code = key.back();
  const auto column_type = column_type_try_from_code(code);
  if (!column_type) return invalid_data(fmt::format("Unknown column code `{}`", code));
  if (range.start > range.end || range.end > column_data.num_bytes()) {
    return invalid_data(fmt::format("column range {}..{} lies outside the {} bytes of column data", range.start,
                                    range.end, column_data.num_bytes()));
  }
  return DynamicColumnHandle(column_data.slice(range), format_version, *column_type);
}

}  // namespace

std::string column_dictionary_prefix_for_column_name(std::string_view column_name) {
  std::string prefix(column_name);
  prefix.push_back('\0');
  return prefix;
}

IoResult<std::vector<DynamicColumnHandle>> read_all_columns_in_stream(
    sstable::Streamer<sstable::RangeValueReader>& stream, const FileSlice& column_data, FormatVersion format_version) {
  std::vector<DynamicColumnHandle> handles;
  while (true) {
    const bool more = QUARN_TRY(stream.advance());
    if (!more) break;
    if (stream.key().empty()) return invalid_data(std::string(kEmptyColumnName));
    auto handle = QUARN_TRY(handle_of(stream.key(), stream.value(), column_data, format_version));
    handles.push_back(std::move(handle));
  }
  return handles;
}

IoResult<ColumnarReader> ColumnarReader::open_inner(FileSlice file) {
  const std::size_t len = file.num_bytes();
  if (len < kColumnarFooterLen) {
    return invalid_data(fmt::format("columnar file of {} bytes is shorter than its {}-byte footer", len,
                                    kColumnarFooterLen));
  }
  const OwnedBytes footer_bytes = QUARN_TRY(file.slice_from_end(kColumnarFooterLen).read_bytes());
  const std::uint8_t* footer = footer_bytes.data();
  const auto directory_len = qb::load_le<std::uint64_t>(footer);
  const auto num_docs = qb::load_le<std::uint32_t>(footer + 8);
  const auto version = format_version_try_from(qb::load_le<std::uint32_t>(footer + 12));
  if (!std::equal(kColumnarMagic.begin(), kColumnarMagic.end(), footer + 16) || !version) {
    return std::unexpected(invalid_data_error());
  }
  const std::size_t before_footer = len - kColumnarFooterLen;
  if (directory_len > before_footer) {
    return invalid_data(fmt::format("column directory of {} bytes exceeds the {} bytes before the footer",
                                    directory_len, before_footer));
  }
  const std::size_t data_len = before_footer - static_cast<std::size_t>(directory_len);
  auto directory = QUARN_TRY(ColumnDirectory::open(file.slice({data_len, before_footer})));
  return ColumnarReader(std::make_shared<const ColumnDirectory>(std::move(directory)), file.slice_to(data_len),
                        num_docs, *version);
}

IoResult<std::vector<DynamicColumnHandle>> ColumnarReader::read_columns(std::string_view column_name) const {
  const std::string prefix = column_dictionary_prefix_for_column_name(column_name);
  const ByteView prefix_bytes(reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size());
  auto stream = QUARN_TRY(sstable::prefix_range(*column_dictionary_, prefix_bytes).into_stream());
  return read_all_columns_in_stream(stream, column_data_, format_version_);
}

IoResult<std::vector<std::pair<std::string, DynamicColumnHandle>>> ColumnarReader::iter_columns() const {
  auto stream = QUARN_TRY(sstable::StreamerBuilder<sstable::RangeValueReader>(*column_dictionary_).into_stream());
  std::vector<std::pair<std::string, DynamicColumnHandle>> columns;
  while (true) {
    const bool more = QUARN_TRY(stream.advance());
    if (!more) break;
    const ByteView key = stream.key();
    if (key.empty()) return invalid_data(std::string(kEmptyColumnName));
    if (key.size() == 1) return invalid_data("column key of one byte has no name");
    auto handle = QUARN_TRY(handle_of(key, stream.value(), column_data_, format_version_));
    const std::string_view name(reinterpret_cast<const char*>(key.data()), key.size() - 2);
    columns.emplace_back(quarn::json::utf8_lossy(name), std::move(handle));
  }
  return columns;
}

}  // namespace orvane
