#include "orvane/columnar/column_values/column_codec.h"

#include <fmt/format.h>

#include "base/endian.h"

#include "orvane/bitpacker/bit_unpacker.h"
#include "orvane/columnar/column_values/bitpacked.h"
#include "orvane/columnar/column_values/blockwise_linear.h"
#include "orvane/columnar/column_values/linear.h"

namespace orvane {

std::optional<CodecType> codec_type_from_code(std::uint8_t code) {
  switch (code) {
    case 0:
      return CodecType::Bitpacked;
    case 1:
      return CodecType::Linear;
    case 2:
      return CodecType::BlockwiseLinear;
    default:
      return std::nullopt;
  }
}

std::unique_ptr<ColumnCodecEstimator> estimator(CodecType codec) {
  switch (codec) {
    case CodecType::Bitpacked:
      return std::make_unique<BitpackedCodecEstimator>();
    case CodecType::Linear:
      return std::make_unique<LinearCodecEstimator>();
    case CodecType::BlockwiseLinear:
      return std::make_unique<BlockwiseLinearEstimator>();
  }
  quarn::base::program_fault("unknown codec type");
}

IoResult<void> check_bit_width(unsigned num_bits) {
  if (!BitUnpacker::is_valid_width(num_bits)) {
    return invalid_data(fmt::format("invalid bit width {}: must be 0 to 56 or 64", num_bits));
  }
  return {};
}

IoResult<void> check_packed_len(std::uint64_t available, std::uint64_t num_rows, unsigned num_bits) {
  const std::uint64_t needed = packed_len(num_rows, num_bits);
  if (available < needed) {
    return invalid_data(fmt::format("packed data of {} bytes is shorter than the {} bytes of {} values at {} bits",
                                    available, needed, num_rows, num_bits));
  }
  return {};
}

IoResult<std::size_t> start_of_trailed_part(ByteView bytes, std::string_view part) {
  if (bytes.size() < 4) return invalid_data(fmt::format("{} missing: only {} bytes left", part, bytes.size()));
  const std::size_t before_trailer = bytes.size() - 4;
  const std::uint32_t len = quarn::base::load_le<std::uint32_t>(bytes.data() + before_trailer);
  if (len > before_trailer) {
    return invalid_data(fmt::format("{} of {} bytes exceeds the {} bytes before its length", part, len, before_trailer));
  }
  return before_trailer - len;
}

}  // namespace orvane
