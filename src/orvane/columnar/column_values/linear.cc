#include "orvane/columnar/column_values/linear.h"

#include "base/try.h"
#include "orvane/bitpacker/bit_packer.h"
#include "orvane/common/binary.h"

namespace orvane {

namespace {
// Offsets carry this bias so that values below the line compare below values
// above it as unsigned numbers.
constexpr std::uint64_t kOffsetBias = (std::uint64_t{1} << 63) - 1;
}  // namespace

void LinearCodecEstimator::collect(std::uint64_t value) {
  if (line_) {
    collect_trained(value);
    return;
  }
  block_.push_back(value);
  if (block_.size() < kLineBlockLen) return;
  line_ = Line::train(block_);
  for (std::uint64_t sample : block_) collect_trained(sample);
  block_.clear();
}

void LinearCodecEstimator::collect_trained(std::uint64_t value) {
  const std::uint64_t offset = value - line_->value_at(num_rows_) + kOffsetBias;
  lowest_offset_ = std::min(lowest_offset_, offset);
  highest_offset_ = std::max(highest_offset_, offset);
  ++num_rows_;
}

void LinearCodecEstimator::finalize() {
  if (line_) line_->intercept += lowest_offset_ - kOffsetBias;
}

unsigned LinearCodecEstimator::bit_width() const { return compute_bit_width(highest_offset_ - lowest_offset_); }

std::optional<std::uint64_t> LinearCodecEstimator::estimate(const ColumnStats& stats) const {
  if (!line_) return std::nullopt;
  return stats.num_bytes() + line_->num_bytes() + 1 + packed_len(stats.num_rows, bit_width());
}

IoResult<void> LinearCodecEstimator::serialize(const ColumnStats& stats, Iter<std::uint64_t>& values,
                                               Write& output) const {
  quarn::base::check_invariant(line_.has_value(), "linear codec: serialize without a trained line");
  QUARN_TRY(stats.serialize(output));
  QUARN_TRY(line_->serialize(output));
  const auto num_bits = static_cast<std::uint8_t>(bit_width());
  QUARN_TRY(orvane::serialize(num_bits, output));
  BitPacker packer;
  std::uint32_t row = 0;
  while (const std::optional<std::uint64_t> value = values.next()) {
    QUARN_TRY(packer.write(*value - line_->value_at(row), num_bits, output));
    ++row;
  }
  return packer.close(output);
}

IoResult<LinearReader> LinearCodec::load(OwnedBytes bytes) {
  const ColumnStats stats = QUARN_TRY(ColumnStats::deserialize(bytes));
  quarn::base::ByteReader reader(bytes.as_slice());
  const Line line = QUARN_TRY(Line::deserialize(reader));
  const std::uint8_t num_bits = QUARN_TRY(orvane::deserialize<std::uint8_t>(reader));
  QUARN_TRY(check_bit_width(num_bits));
  bytes.advance(reader.position());
  QUARN_TRY(check_packed_len(bytes.len(), stats.num_rows, num_bits));
  return LinearReader(std::move(bytes), stats, line, BitUnpacker(num_bits));
}

}  // namespace orvane
