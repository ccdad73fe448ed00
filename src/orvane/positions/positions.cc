#include "orvane/positions/positions.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/try.h"
#include "orvane/common/binary.h"

namespace orvane {

namespace {

constexpr std::size_t kPositionsBufferCapacity = 128'000;

}  // namespace

PositionSerializer::PositionSerializer(Write& output) : output_(std::make_unique<WriteRef>(output)) {
  positions_buffer_.reserve(kPositionsBufferCapacity);
}

void PositionSerializer::write_positions_delta(std::span<const std::uint32_t> deltas) {
  while (!deltas.empty()) {
    const std::size_t n = std::min(kCompressionBlockSize - block_len_, deltas.size());
    std::copy_n(deltas.begin(), n, block_.begin() + block_len_);
    block_len_ += n;
    deltas = deltas.subspan(n);
    if (block_len_ == kCompressionBlockSize) flush_block();
  }
}

void PositionSerializer::flush_block() {
  if (block_len_ == kCompressionBlockSize) {
    std::uint8_t packed[kMaxBlockBytes];
    const unsigned width = pack_block128(block_.data(), BlockForm::Plain, std::nullopt, packed);
    positions_buffer_.insert(positions_buffer_.end(), packed, packed + block128_num_bytes(width));
    bit_widths_.push_back(static_cast<std::uint8_t>(width));
  } else {
    for (std::size_t i = 0; i < block_len_; ++i) VInt{block_[i]}.serialize_into_vec(positions_buffer_);
  }
  block_len_ = 0;
}

IoResult<void> PositionSerializer::close_term() {
  flush_block();
  QUARN_TRY(serialize(VInt{bit_widths_.size()}, output_));
  QUARN_TRY(output_.write_all(bit_widths_));
  QUARN_TRY(output_.write_all(positions_buffer_));
  bit_widths_.clear();
  positions_buffer_.clear();
  return {};
}

PositionReader::PositionReader(OwnedBytes bytes, std::vector<std::uint8_t> widths, std::size_t data_start,
                               std::vector<std::uint32_t> tail)
    : bytes_(std::move(bytes)), widths_(std::move(widths)), data_start_(data_start), tail_(std::move(tail)) {
  anchor_byte_ = data_start_;
}

IoResult<PositionReader> PositionReader::open(OwnedBytes bytes) {
  quarn::base::ByteReader reader(bytes.as_slice());
  const std::uint64_t num_blocks = QUARN_TRY(detail::read_vint(reader));
  if (num_blocks > reader.remaining()) return invalid_data("positions: widths past the term's bytes");
  const ByteView width_bytes = reader.rest().first(static_cast<std::size_t>(num_blocks));
  std::vector<std::uint8_t> widths(width_bytes.begin(), width_bytes.end());
  const std::size_t data_start = reader.position() + widths.size();
  std::size_t packed_len = 0;
  for (std::uint8_t w : widths) {
    const std::size_t block_len = QUARN_TRY(checked_block128_len(w, bytes.len() - data_start - packed_len));
    packed_len += block_len;
  }
  // The tail is short (under 128 VInts): decode it once here.
  quarn::base::ByteReader tail_reader(bytes.as_slice().subspan(data_start + packed_len));
  std::vector<std::uint32_t> tail;
  while (!tail_reader.empty()) {
    if (tail.size() == kCompressionBlockSize - 1) {
      return invalid_data("positions: more tail deltas than a block");
    }
    const std::uint64_t delta = QUARN_TRY(detail::read_vint(tail_reader));
    if (delta > std::numeric_limits<std::uint32_t>::max()) {
      return invalid_data(std::string(kInvalidVInt32));
    }
    tail.push_back(static_cast<std::uint32_t>(delta));
  }
  return PositionReader(std::move(bytes), std::move(widths), data_start, std::move(tail));
}

void PositionReader::restart() {
  anchor_block_ = 0;
  anchor_byte_ = data_start_;
  decoded_block_ = kNoBlock;
}

void PositionReader::skip_to(std::size_t block) {
  for (; anchor_block_ < block && anchor_block_ < widths_.size(); ++anchor_block_) {
    anchor_byte_ += block128_num_bytes(widths_[anchor_block_]);
  }
  anchor_block_ = block;
}

void PositionReader::load_block(std::size_t block) {
  // Blocks are loaded at the anchor or right after it; summing the widths
  // in between never decodes them.
  std::size_t byte = anchor_byte_;
  for (std::size_t b = anchor_block_; b < block && b < widths_.size(); ++b) byte += block128_num_bytes(widths_[b]);
  if (block < widths_.size()) {
    unpack_block128(bytes_.data() + byte, widths_[block], BlockForm::Plain, std::nullopt, block_.data());
  } else {
    std::copy(tail_.begin(), tail_.end(), block_.begin());
  }
  decoded_block_ = block;
}

IoResult<void> PositionReader::read(std::uint64_t offset, std::span<std::uint32_t> output) {
  if (offset > num_deltas() || output.size() > num_deltas() - offset) {
    return std::unexpected(IoError(IoErrorKind::InvalidInput, "positions: read past the term's deltas"));
  }
  if (output.empty()) return {};
  const std::size_t first_block = static_cast<std::size_t>(offset / kCompressionBlockSize);
  if (first_block < anchor_block_) restart();
  skip_to(first_block);
  if (decoded_block_ != first_block) load_block(first_block);
  std::size_t in_block = static_cast<std::size_t>(offset % kCompressionBlockSize);
  std::size_t block = first_block;
  while (true) {
    const std::size_t n = std::min(kCompressionBlockSize - in_block, output.size());
    std::copy_n(block_.begin() + in_block, n, output.begin());
    output = output.subspan(n);
    if (output.empty()) return {};
    load_block(++block);
    in_block = 0;
  }
}

}  // namespace orvane
