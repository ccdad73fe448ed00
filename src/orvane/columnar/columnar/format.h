// The layout of a columnar (.fast) file and its writer.
//
// | region           | content                                          |
// |------------------|--------------------------------------------------|
// | column data      | the column regions in key order, back to back    |
// | column directory | sorted string table: column key -> byte range    |
// | footer, 20 bytes | u64 directory length R; u32 number of rows;      |
// |                  | u32 format version (2); magic 02 71 77 42        |
//
// A column key is the name's bytes, one 0x00 byte and the type code; byte
// ranges count from the first byte of the file. All integers little-endian.
//
// Calling order: construct; for each column in increasing key order
// start_column, the column's bytes, ColumnSerializer::finalize; then
// ColumnarSerializer::finalize with the row count.
//
// Thread-safety: a serializer belongs to one caller.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvane/columnar/column_type.h"
#include "orvane/common/writer.h"
#include "orvane/sstable/value.h"
#include "orvane/sstable/writer.h"

namespace orvane {

inline constexpr std::array<std::uint8_t, 4> kColumnarMagic = {0x02, 0x71, 0x77, 0x42};
inline constexpr std::size_t kColumnarFooterLen = 20;

// The version footer: u32 2, then the magic.
std::array<std::uint8_t, 8> footer();

// Empties `buffer`, then appends the name, 0x00 and the type code.
void prepare_key(quarn::base::ByteView column_name, ColumnType column_type, std::vector<std::uint8_t>& buffer);

class ColumnSerializer;

class ColumnarSerializer {
 public:
  // `output` must outlive the serializer.
  explicit ColumnarSerializer(Write& output);
  ColumnarSerializer(const ColumnarSerializer&) = delete;
  ColumnarSerializer& operator=(const ColumnarSerializer&) = delete;

  ColumnSerializer start_column(quarn::base::ByteView column_name, ColumnType column_type);
  // Writes the directory, its length, the row count and the version footer,
  // then flushes.
  IoResult<void> finalize(std::uint32_t num_rows) &&;

 private:
  friend class ColumnSerializer;

  CountingWriter wrt_;
  // The directory is built in memory and written once at the end.
  std::unique_ptr<VecWriter> directory_buffer_;
  sstable::Writer<sstable::RangeValueWriter> directory_;
  std::vector<std::uint8_t> key_;
};

// Writes one column; every byte counts towards the file's offsets.
class ColumnSerializer final : public Write {
 public:
  IoResult<std::size_t> write(quarn::base::ByteView bytes) override { return parent_->wrt_.write(bytes); }
  IoResult<void> flush() override { return parent_->wrt_.flush(); }
  // Records the column's key and byte range in the directory.
  IoResult<void> finalize();

 private:
  friend class ColumnarSerializer;
  ColumnSerializer(ColumnarSerializer& parent, std::uint64_t start) : parent_(&parent), start_offset_(start) {}

  ColumnarSerializer* parent_;
  std::uint64_t start_offset_;
};

}  // namespace orvane
