#include "db/encoding/v1/byte_io.h"

#include <limits>

namespace quarn::db::encoding::v1 {

std::expected<base::ByteView, EncodingError> take_slice(base::ByteView bytes, std::size_t& cursor,
                                                        std::size_t n) {
  if (n > std::numeric_limits<std::size_t>::max() - cursor) {
    return std::unexpected(
        EncodingError::buffer_too_short(std::numeric_limits<std::size_t>::max(), bytes.size()));
  }
  const std::size_t end = cursor + n;
  if (end > bytes.size()) return std::unexpected(EncodingError::buffer_too_short(end, bytes.size()));
  const base::ByteView out = bytes.subspan(cursor, n);
  cursor = end;
  return out;
}

std::expected<std::uint64_t, EncodingError> read_u64(base::ByteView bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 8) {
    return std::unexpected(EncodingError::buffer_too_short(offset + 8, bytes.size()));
  }
  return load_be<std::uint64_t>(bytes.data() + offset);
}

}  // namespace quarn::db::encoding::v1
