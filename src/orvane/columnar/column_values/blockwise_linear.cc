#include "orvane/columnar/column_values/blockwise_linear.h"

#include <cmath>

#include <fmt/format.h>

#include "base/endian.h"
#include "base/try.h"
#include "orvane/bitpacker/bit_packer.h"
#include "orvane/common/binary.h"

namespace orvane {

namespace {

// Replaces each value by its residual above the block's line; returns the
// largest residual.
std::uint64_t to_residuals(const Line& line, std::vector<std::uint64_t>& block) {
  std::uint64_t largest = 0;
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] -= line.value_at(static_cast<std::uint32_t>(i));
    largest = std::max(largest, block[i]);
  }
  return largest;
}

std::uint32_t block_count(std::uint32_t num_rows) {
  return static_cast<std::uint32_t>((std::uint64_t{num_rows} + kLineBlockLen - 1) / kLineBlockLen);
}

}  // namespace

void BlockwiseLinearEstimator::collect(std::uint64_t value) {
  block_.push_back(value);
  if (block_.size() == kLineBlockLen) flush_block_estimate();
}

void BlockwiseLinearEstimator::flush_block_estimate() {
  if (block_.empty()) return;
  const Line line = Line::train(block_);
  const unsigned num_bits = compute_bit_width(to_residuals(line, block_));
  residual_bytes_ += packed_len(block_.size(), num_bits);
  header_bytes_ += line.num_bytes() + 1;
  block_.clear();
}

std::optional<std::uint64_t> BlockwiseLinearEstimator::estimate(const ColumnStats& stats) const {
  std::uint64_t estimate = stats.num_bytes() + residual_bytes_ + header_bytes_ + 4;
  if (stats.gcd > 1) {
    // The estimator saw raw values: credit the bits the gcd removes, in
    // single precision in this order.
    const float gcd_bits = std::floor(std::log2(static_cast<float>(stats.gcd)));
    const float saved = gcd_bits * static_cast<float>(stats.num_rows) * 0.125f;
    const auto saved_bytes = static_cast<std::uint64_t>(saved);
    estimate = estimate > saved_bytes ? estimate - saved_bytes : 0;
  }
  return estimate;
}

IoResult<void> BlockwiseLinearEstimator::serialize(const ColumnStats& stats, Iter<std::uint64_t>& values,
                                                   Write& output) const {
  QUARN_TRY(stats.serialize(output));
  const DividerU64 divider(stats.gcd);
  const std::uint32_t num_blocks = block_count(stats.num_rows);
  std::vector<std::pair<Line, std::uint8_t>> headers;
  headers.reserve(num_blocks);
  std::vector<std::uint64_t> block;
  block.reserve(kLineBlockLen);
  BitPacker packer;
  for (std::uint32_t b = 0; b < num_blocks; ++b) {
    block.clear();
    while (block.size() < kLineBlockLen) {
      const std::optional<std::uint64_t> value = values.next();
      if (!value) break;
      block.push_back(divider.divide_exact(*value - stats.min_value));
    }
    quarn::base::check_invariant(!block.empty(), "blockwise linear codec: fewer values than rows");
    const Line line = Line::train(block);
    const std::uint8_t num_bits = compute_bit_width(to_residuals(line, block));
    for (std::uint64_t residual : block) {
      QUARN_TRY(packer.write(residual, num_bits, output));
    }
    headers.emplace_back(line, num_bits);
  }
  QUARN_TRY(packer.close(output));
  VecWriter header_bytes;
  for (const auto& [line, num_bits] : headers) {
    QUARN_TRY(line.serialize(header_bytes));
    QUARN_TRY(orvane::serialize(num_bits, header_bytes));
  }
  QUARN_TRY(output.write_all(header_bytes.bytes()));
  return orvane::serialize(static_cast<std::uint32_t>(header_bytes.bytes().size()), output);
}

IoResult<BlockwiseLinearReader> BlockwiseLinearCodec::load(OwnedBytes bytes) {
  const ColumnStats stats = QUARN_TRY(ColumnStats::deserialize(bytes));
  const std::size_t data_len = QUARN_TRY(start_of_trailed_part(bytes.as_slice(), "blockwise linear block headers"));
  const std::size_t header_len = bytes.len() - 4 - data_len;
  quarn::base::ByteReader headers(bytes.as_slice().subspan(data_len, header_len));
  const std::uint32_t num_blocks = block_count(stats.num_rows);
  auto blocks = std::make_shared<std::vector<Block>>();
  // A header takes at least 3 bytes.
  blocks->reserve(std::min<std::size_t>(num_blocks, header_len / 3));
  std::uint64_t residuals_start = 0;
  for (std::uint32_t b = 0; b < num_blocks; ++b) {
    const Line line = QUARN_TRY(Line::deserialize(headers));
    const std::uint8_t num_bits = QUARN_TRY(orvane::deserialize<std::uint8_t>(headers));
    QUARN_TRY(check_bit_width(num_bits));
    blocks->push_back(Block{line, BitUnpacker(num_bits), residuals_start});
    residuals_start += std::uint64_t{64} * num_bits;
  }
  // Every block but the last is full; the last holds the remaining rows.
  if (num_blocks > 0) {
    const Block& last = blocks->back();
    const std::uint32_t last_rows = stats.num_rows - (num_blocks - 1) * kLineBlockLen;
    if (data_len < last.residuals_start) {
      return invalid_data(fmt::format("blockwise linear residuals of {} bytes end before block {} starts at {}",
                                      data_len, num_blocks - 1, last.residuals_start));
    }
    QUARN_TRY(check_packed_len(data_len - last.residuals_start, last_rows, last.unpacker.bit_width()));
  }
  OwnedBytes data = std::move(bytes).split(data_len).first;
  return BlockwiseLinearReader(std::move(blocks), std::move(data), stats);
}

}  // namespace orvane
