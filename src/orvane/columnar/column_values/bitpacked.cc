#include "orvane/columnar/column_values/bitpacked.h"

#include "base/try.h"
#include "orvane/bitpacker/bit_packer.h"

namespace orvane {

BitpackedReader::BitpackedReader(OwnedBytes data, ColumnStats stats)
    : data_(std::move(data)), stats_(stats), unpacker_(compute_bit_width(stats.amplitude())) {}

void BitpackedReader::get_row_ids_for_value_range(RangeInclusive<std::uint64_t> range, RowRange rows,
                                                  std::vector<std::uint32_t>& positions) const {
  if (range.start > range.end || range.end < stats_.min_value) {
    positions.clear();
    return;
  }
  const std::uint64_t low_offset = range.start < stats_.min_value ? 0 : range.start - stats_.min_value;
  const std::uint64_t low = low_offset / stats_.gcd + (low_offset % stats_.gcd != 0 ? 1 : 0);
  const std::uint64_t high = (range.end - stats_.min_value) / stats_.gcd;
  unpacker_.get_ids_for_value_range(low, high, rows.start, std::min(rows.end, stats_.num_rows), data_.as_slice(),
                                    positions);
}

std::optional<std::uint64_t> BitpackedCodecEstimator::estimate(const ColumnStats& stats) const {
  return stats.num_bytes() + packed_len(stats.num_rows, compute_bit_width(stats.amplitude()));
}

IoResult<void> BitpackedCodecEstimator::serialize(const ColumnStats& stats, Iter<std::uint64_t>& values,
                                                  Write& output) const {
  QUARN_TRY(stats.serialize(output));
  const std::uint8_t num_bits = compute_bit_width(stats.amplitude());
  const DividerU64 divider(stats.gcd);
  BitPacker packer;
  while (const std::optional<std::uint64_t> value = values.next()) {
    QUARN_TRY(packer.write(divider.divide_exact(*value - stats.min_value), num_bits, output));
  }
  return packer.close(output);
}

IoResult<BitpackedReader> BitpackedCodec::load(OwnedBytes bytes) {
  const ColumnStats stats = QUARN_TRY(ColumnStats::deserialize(bytes));
  QUARN_TRY(check_packed_len(bytes.len(), stats.num_rows, compute_bit_width(stats.amplitude())));
  return BitpackedReader(std::move(bytes), stats);
}

}  // namespace orvane
