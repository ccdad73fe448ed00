#include "voreldb/iter/block_iterator.h"

#include "base/endian.h"
#include "voreldb/format/format_errors.h"

namespace voreldb {

using quarn::base::Bytes;
using quarn::base::ByteView;
using quarn::base::compare_bytes;

namespace {

// The V0 key fields at `offset`: (key_prefix_len, suffix).
std::expected<std::pair<std::size_t, Bytes>, VorelDBError> v0_key_at(const Block& block, std::size_t offset) {
  const Bytes& data = block.data();
  if (offset > data.size() || data.size() - offset < 4) return std::unexpected(format_errors::empty_block());
  const std::size_t prefix = quarn::base::load_be<std::uint16_t>(data.data() + offset);
  const std::size_t suffix_len = quarn::base::load_be<std::uint16_t>(data.data() + offset + 2);
  if (data.size() - offset - 4 < suffix_len) return std::unexpected(format_errors::empty_block());
  return std::pair{prefix, data.slice(offset + 4, suffix_len)};
}

RowEntry row_of(Bytes key, auto& decoded) {
  return RowEntry{std::move(key), std::move(decoded.value), decoded.seq, decoded.create_ts, decoded.expire_ts};
}

}  // namespace

std::expected<BlockIterator, VorelDBError> BlockIterator::make(SharedBlock block, IterationOrder order) {
  auto [prefix, first_key] = QUARN_TRY(v0_key_at(*block, 0));
  // The first row has no key before it to share bytes with.
  if (prefix != 0) return std::unexpected(format_errors::empty_block());
  return BlockIterator(std::move(block), Bytes::copy_from(first_key), order);
}

std::expected<Bytes, VorelDBError> BlockIterator::decode_key_at_index(std::size_t i) const {
  auto [prefix, suffix] = QUARN_TRY(v0_key_at(*block_, block_->offsets()[i]));
  SstRowEntry row;
  row.key_prefix_len = prefix;
  row.key_suffix = std::move(suffix);
  return row.restore_full_key(first_key_);
}

RowResult BlockIterator::next() {
  const std::size_t n = block_->offsets().size();
  if (position_ >= n) return std::nullopt;
  const std::size_t index = order_ == IterationOrder::Ascending ? position_ : n - 1 - position_;
  const std::size_t offset = block_->offsets()[index];
  if (offset > block_->data().size()) return std::unexpected(format_errors::empty_block());
  Bytes buffer = block_->data().slice_from(offset);
  auto decoded = QUARN_TRY(SstRowCodecV0::decode(buffer));
  auto key = QUARN_TRY(decoded.restore_full_key(first_key_));
  ++position_;
  return row_of(std::move(key), decoded);
}

VoidResult BlockIterator::seek(ByteView key) {
  const std::size_t n = block_->offsets().size();
  if (n == 0) return {};
  std::size_t lo = 0;
  std::size_t hi = n;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const Bytes probe = QUARN_TRY(decode_key_at_index(mid));
    const auto order = compare_bytes(probe, key);
    const bool go_left = order_ == IterationOrder::Ascending ? order >= 0 : order > 0;
    if (go_left) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  // Descending: lo is the first row above the key, so row lo - 1 comes next.
  position_ = order_ == IterationOrder::Ascending ? lo : n - lo;
  return {};
}

std::expected<DataBlockIterator, VorelDBError> DataBlockIterator::make(SharedBlock block, std::uint16_t version,
                                                                       IterationOrder order) {
  if (version == 1) {
    auto it = QUARN_TRY(BlockIterator::make(std::move(block), order));
    return DataBlockIterator(std::make_unique<BlockIterator>(std::move(it)));
  }
  if (version == 2) {
    auto it = QUARN_TRY(BlockIteratorV2::make(std::move(block), order));
    return DataBlockIterator(std::make_unique<BlockIteratorV2>(std::move(it)));
  }
  return std::unexpected(format_errors::invalid_sst_version(version));
}

VoidResult DataBlockIterator::init() { return held().init(); }
RowResult DataBlockIterator::next() { return held().next(); }
VoidResult DataBlockIterator::seek(ByteView key) { return held().seek(key); }

}  // namespace voreldb
