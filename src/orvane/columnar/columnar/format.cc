#include "orvane/columnar/columnar/format.h"

#include "base/endian.h"
#include "base/try.h"
#include "orvane/common/binary.h"

namespace orvane {

std::array<std::uint8_t, 8> footer() {
  std::array<std::uint8_t, 8> out{};
  quarn::base::store_le<std::uint32_t>(out.data(), static_cast<std::uint32_t>(kCurrentFormatVersion));
  std::copy(kColumnarMagic.begin(), kColumnarMagic.end(), out.begin() + 4);
  return out;
}

void prepare_key(quarn::base::ByteView column_name, ColumnType column_type, std::vector<std::uint8_t>& buffer) {
  buffer.clear();
  buffer.insert(buffer.end(), column_name.begin(), column_name.end());
  buffer.push_back(0);
  buffer.push_back(to_code(column_type));
}

ColumnarSerializer::ColumnarSerializer(Write& output)
    : wrt_(std::make_unique<WriteRef>(output)),
      directory_buffer_(std::make_unique<VecWriter>()),
      directory_(std::make_unique<WriteRef>(*directory_buffer_)) {}

ColumnSerializer ColumnarSerializer::start_column(quarn::base::ByteView column_name, ColumnType column_type) {
  prepare_key(column_name, column_type, key_);
  return ColumnSerializer(*this, wrt_.written_bytes());
}

IoResult<void> ColumnSerializer::finalize() {
  const ByteRange range{start_offset_, parent_->wrt_.written_bytes()};
  QUARN_TRY(parent_->directory_.insert(parent_->key_, range));
  parent_->key_.clear();
  return {};
}

IoResult<void> ColumnarSerializer::finalize(std::uint32_t num_rows) && {
  QUARN_TRY(std::move(directory_).finish());
  const std::vector<std::uint8_t>& directory = directory_buffer_->bytes();
  QUARN_TRY(wrt_.write_all(directory));
  QUARN_TRY(serialize(static_cast<std::uint64_t>(directory.size()), wrt_));
  QUARN_TRY(serialize(num_rows, wrt_));
  QUARN_TRY(wrt_.write_all(footer()));
  return wrt_.flush();
}

}  // namespace orvane
