#include "orvane/columnar/column_index/optional_index.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <limits>

#include "base/endian.h"
#include "base/program_fault.h"
#include "base/try.h"
#include "orvane/common/binary.h"

namespace orvane {

namespace qb = quarn::base;

namespace {

std::uint64_t num_blocks_for(std::uint64_t num_rows) { return (num_rows + kElementsPerBlock - 1) / kElementsPerBlock; }

bool is_sparse(std::uint32_t num_vals) { return num_vals < kDenseBlockThreshold; }

std::uint16_t nth_set_bit(std::uint64_t bits, std::uint32_t k) {
  for (std::uint32_t i = 0; i < k; ++i) bits &= bits - 1;
  return static_cast<std::uint16_t>(std::countr_zero(bits));
}

// Binary search of `q` among `n` ascending u16 positions: (hit, index or
// number of positions below q).
std::pair<bool, std::uint32_t> search_sparse(const std::uint8_t* positions, std::uint32_t n, std::uint16_t q) {
  std::uint32_t lo = 0;
  std::uint32_t hi = n;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    const auto p = qb::load_le<std::uint16_t>(positions + 2 * static_cast<std::size_t>(mid));
    if (p < q) {
      lo = mid + 1;
    } else if (p == q) {
      return {true, mid};
    } else {
      hi = mid;
    }
  }
  return {false, lo};
}

}  // namespace

std::array<std::uint8_t, kMiniBlockNumBytes> DenseMiniBlock::to_bytes() const {
  std::array<std::uint8_t, kMiniBlockNumBytes> out{};
  qb::store_le<std::uint64_t>(out.data(), bitvec);
  qb::store_le<std::uint16_t>(out.data() + 8, rank);
  return out;
}

DenseMiniBlock DenseMiniBlock::from_bytes(const std::uint8_t* bytes) {
  return {qb::load_le<std::uint64_t>(bytes), qb::load_le<std::uint16_t>(bytes + 8)};
}

bool DenseBlock::contains(std::uint16_t position) const {
  return (mini_block(position >> 6).bitvec >> (position & 63)) & 1;
}

std::uint32_t DenseBlock::rank(std::uint16_t position) const {
  const DenseMiniBlock mini = mini_block(position >> 6);
  const std::uint64_t below = mini.bitvec & ((std::uint64_t{1} << (position & 63)) - 1);
  return mini.rank + static_cast<std::uint32_t>(std::popcount(below));
}

std::optional<std::uint32_t> DenseBlock::rank_if_exists(std::uint16_t position) const {
  if (!contains(position)) return std::nullopt;
  return rank(position);
}

std::uint16_t DenseBlock::find_miniblock_containing_rank(std::uint32_t rank_in_block, std::uint16_t from) const {
  std::uint16_t found = from;
  for (std::size_t i = from; i < kMiniBlocksPerBlock; ++i) {
    if (mini_block(i).rank > rank_in_block) break;
    found = static_cast<std::uint16_t>(i);
  }
  return found;
}

std::uint16_t DenseBlock::select(std::uint32_t rank_in_block, std::uint16_t from, std::uint16_t* found_mini_block) const {
  const std::uint16_t m = find_miniblock_containing_rank(rank_in_block, from);
  if (found_mini_block != nullptr) *found_mini_block = m;
  const DenseMiniBlock mini = mini_block(m);
  const std::uint32_t base = static_cast<std::uint32_t>(m) * 64;
  // Ranks that disagree with the bits (corrupt bytes) stay in this mini-block.
  if (rank_in_block < mini.rank) return static_cast<std::uint16_t>(base);
  const std::uint32_t k = rank_in_block - mini.rank;
  if (k >= static_cast<std::uint32_t>(std::popcount(mini.bitvec))) return static_cast<std::uint16_t>(base + 63);
  return static_cast<std::uint16_t>(base + nth_set_bit(mini.bitvec, k));
}

const std::vector<BlockMeta>& OptionalIndex::block_metas() const {
  static const std::vector<BlockMeta> kNone;
  return block_metas_ ? *block_metas_ : kNone;
}

std::span<const std::uint8_t> OptionalIndex::block_bytes(const BlockMeta& meta) const {
  const std::size_t len = meta.dense ? kDenseBlockNumBytes : 2 * static_cast<std::size_t>(meta.num_vals);
  return block_data_.as_slice().subspan(meta.start_byte_offset, len);
}

std::uint16_t OptionalIndex::sparse_position(const BlockMeta& meta, std::uint32_t index) const {
  qb::check_invariant(index < meta.num_vals, "optional index: rank beyond its sparse block");
  return qb::load_le<std::uint16_t>(block_bytes(meta).data() + 2 * static_cast<std::size_t>(index));
}

bool OptionalIndex::contains(std::uint32_t row) const {
  const std::size_t block = row / kElementsPerBlock;
  qb::check_invariant(block < num_blocks(), "optional index: contains of a row beyond its blocks");
  const BlockMeta& meta = (*block_metas_)[block];
  const auto q = static_cast<std::uint16_t>(row & 0xFFFF);
  if (meta.dense) return DenseBlock(block_bytes(meta).data()).contains(q);
  return search_sparse(block_bytes(meta).data(), meta.num_vals, q).first;
}

std::uint32_t OptionalIndex::rank(std::uint32_t row) const {
  if (row >= num_rows_) return num_non_null_rows_;
  const BlockMeta& meta = (*block_metas_)[row / kElementsPerBlock];
  const auto q = static_cast<std::uint16_t>(row & 0xFFFF);
  if (meta.dense) return meta.non_null_rows_before_block + DenseBlock(block_bytes(meta).data()).rank(q);
  return meta.non_null_rows_before_block + search_sparse(block_bytes(meta).data(), meta.num_vals, q).second;
}

std::optional<std::uint32_t> OptionalIndex::rank_if_exists(std::uint32_t row) const {
  const std::size_t block = row / kElementsPerBlock;
  if (block >= num_blocks()) return std::nullopt;
  const BlockMeta& meta = (*block_metas_)[block];
  const auto q = static_cast<std::uint16_t>(row & 0xFFFF);
  if (meta.dense) {
    const std::optional<std::uint32_t> in_block = DenseBlock(block_bytes(meta).data()).rank_if_exists(q);
    if (!in_block) return std::nullopt;
    return meta.non_null_rows_before_block + *in_block;
  }
  const auto [hit, index] = search_sparse(block_bytes(meta).data(), meta.num_vals, q);
  if (!hit) return std::nullopt;
  return meta.non_null_rows_before_block + index;
}

std::size_t OptionalIndex::block_of_rank(std::uint32_t rank, std::size_t from) const {
  const std::vector<BlockMeta>& metas = *block_metas_;
  std::size_t block = from;
  while (block + 1 < metas.size() && metas[block + 1].non_null_rows_before_block <= rank) ++block;
  return block;
}

std::uint32_t OptionalIndex::select(std::uint32_t rank) const {
  qb::check_invariant(rank < num_non_null_rows_, "optional index: select of a rank beyond the non-null rows");
  const std::vector<BlockMeta>& metas = *block_metas_;
  // The last block whose before-count is not above the rank.
  const auto after = std::upper_bound(metas.begin(), metas.end(), rank, [](std::uint32_t r, const BlockMeta& meta) {
    return r < meta.non_null_rows_before_block;
  });
  const auto block = static_cast<std::size_t>(after - metas.begin()) - 1;
  const BlockMeta& meta = metas[block];
  const std::uint32_t rank_in_block = rank - meta.non_null_rows_before_block;
  const std::uint32_t first_row = static_cast<std::uint32_t>(block) * kElementsPerBlock;
  if (meta.dense) return first_row + DenseBlock(block_bytes(meta).data()).select(rank_in_block);
  return first_row + sparse_position(meta, rank_in_block);
}

OptionalIndexSelectCursor OptionalIndex::select_cursor() const { return OptionalIndexSelectCursor(*this); }

std::vector<std::uint32_t> OptionalIndex::iter_non_null_docs() const {
  std::vector<std::uint32_t> rows;
  rows.reserve(num_non_null_rows_);
  OptionalIndexSelectCursor cursor(*this);
  for (std::uint32_t rank = 0; rank < num_non_null_rows_; ++rank) rows.push_back(cursor.select(rank));
  return rows;
}

void OptionalIndexSelectCursor::enter_block(std::uint32_t rank) {
  const std::vector<BlockMeta>& metas = index_->block_metas();
  block_id_ = index_->block_of_rank(rank, block_id_);
  next_block_rank_ = block_id_ + 1 < metas.size() ? metas[block_id_ + 1].non_null_rows_before_block
                                                  : std::numeric_limits<std::uint32_t>::max();
  block_first_row_ = static_cast<std::uint32_t>(block_id_) * kElementsPerBlock;
  meta_ = &metas[block_id_];
  non_null_rows_before_block_ = meta_->non_null_rows_before_block;
  mini_block_hint_ = 0;
}

std::uint32_t OptionalIndexSelectCursor::select(std::uint32_t rank) {
  qb::check_invariant(rank < index_->num_non_nulls(), "optional index: select of a rank beyond the non-null rows");
  if (meta_ == nullptr || rank >= next_block_rank_) enter_block(rank);
  const std::uint32_t rank_in_block = rank - non_null_rows_before_block_;
  if (meta_->dense) {
    const DenseBlock block(index_->block_bytes(*meta_).data());
    return block_first_row_ + block.select(rank_in_block, mini_block_hint_, &mini_block_hint_);
  }
  return block_first_row_ + index_->sparse_position(*meta_, rank_in_block);
}

IoResult<void> serialize_optional_index_block(std::span<const std::uint16_t> positions, Write& output) {
  if (is_sparse(static_cast<std::uint32_t>(positions.size()))) {
    std::vector<std::uint8_t> bytes(2 * positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) qb::store_le<std::uint16_t>(bytes.data() + 2 * i, positions[i]);
    return output.write_all(bytes);
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kDenseBlockNumBytes);
  auto emit = [&bytes](std::uint64_t bitvec, std::uint32_t rank) {
    const auto mini = DenseMiniBlock{bitvec, static_cast<std::uint16_t>(rank)}.to_bytes();
    bytes.insert(bytes.end(), mini.begin(), mini.end());
  };
  std::size_t m = 0;
  std::uint64_t bits = 0;
  std::uint32_t rank = 0;
  for (const std::uint16_t p : positions) {
    const std::size_t target = p >> 6;
    if (target > m) {
      emit(bits, rank);
      rank += static_cast<std::uint32_t>(std::popcount(bits));
      for (std::size_t skipped = m + 1; skipped < target; ++skipped) emit(0, rank);
      m = target;
      bits = 0;
    }
    bits |= std::uint64_t{1} << (p & 63);
  }
  emit(bits, rank);
  rank += static_cast<std::uint32_t>(std::popcount(bits));
  for (std::size_t rest = m + 1; rest < kMiniBlocksPerBlock; ++rest) emit(0, rank);
  return output.write_all(bytes);
}

IoResult<void> serialize_optional_index(const Iterable<std::uint32_t>& non_null_rows, std::uint32_t num_rows,
                                        Write& output) {
  QUARN_TRY(serialize(VInt{num_rows}, output));
  std::vector<std::uint32_t> metas;
  std::vector<std::uint16_t> positions;
  std::uint32_t current_block = 0;
  auto flush_block = [&]() -> IoResult<void> {
    QUARN_TRY(serialize_optional_index_block(positions, output));
    metas.push_back((static_cast<std::uint32_t>(positions.size() - 1) << 16) | current_block);
    positions.clear();
    return {};
  };
  BoxedIter<std::uint32_t> rows = non_null_rows.boxed_iter();
  while (const std::optional<std::uint32_t> row = rows->next()) {
    const std::uint32_t block = *row / kElementsPerBlock;
    if (!positions.empty() && block != current_block) QUARN_TRY(flush_block());
    current_block = block;
    positions.push_back(static_cast<std::uint16_t>(*row & 0xFFFF));
  }
  if (!positions.empty()) QUARN_TRY(flush_block());
  // Row ids stay below 2^31, so at most 32,768 blocks are ever written.
  qb::check_invariant(metas.size() <= std::numeric_limits<std::uint16_t>::max(),
                      "optional index: more blocks than the u16 block count holds");
  std::vector<std::uint8_t> tail(4 * metas.size() + 2);
  for (std::size_t i = 0; i < metas.size(); ++i) qb::store_le<std::uint32_t>(tail.data() + 4 * i, metas[i]);
  qb::store_le<std::uint16_t>(tail.data() + 4 * metas.size(), static_cast<std::uint16_t>(metas.size()));
  return output.write_all(tail);
}

IoResult<OptionalIndex> open_optional_index(OwnedBytes bytes) {
  if (bytes.len() < 2) {
    return invalid_data(fmt::format("optional index of {} bytes is shorter than its block count", bytes.len()));
  }
  const ByteView all = bytes.as_slice();
  const std::size_t num_written = qb::load_le<std::uint16_t>(all.data() + all.size() - 2);
  const std::size_t meta_len = 4 * num_written;
  if (meta_len > all.size() - 2) {
    return invalid_data(fmt::format("optional index: metadata of {} blocks does not fit in {} bytes", num_written,
                                    all.size() - 2));
  }
  const std::size_t meta_start = all.size() - 2 - meta_len;
  ByteReader reader(all.first(meta_start));
  const std::uint64_t num_rows = QUARN_TRY(detail::read_vint(reader));
  if (num_rows > std::numeric_limits<std::uint32_t>::max()) {
    return invalid_data(fmt::format("optional index: row count {} is above u32", num_rows));
  }
  const std::size_t data_start = reader.position();
  const std::uint64_t total_blocks = num_blocks_for(num_rows);
  auto metas = std::make_shared<std::vector<BlockMeta>>();
  metas->reserve(static_cast<std::size_t>(total_blocks));
  std::uint64_t before = 0;
  std::uint64_t offset = 0;
  const std::size_t data_len = meta_start - data_start;
  for (std::size_t i = 0; i < num_written; ++i) {
    const auto word = qb::load_le<std::uint32_t>(all.data() + meta_start + 4 * i);
    const std::uint32_t id = word & 0xFFFF;
    const std::uint32_t n = (word >> 16) + 1;
    if (id < metas->size() || id >= total_blocks) {
      return invalid_data(fmt::format("optional index: block id {} out of order or past the {} blocks of {} rows", id,
                                      total_blocks, num_rows));
    }
    const std::uint64_t size = is_sparse(n) ? 2 * std::uint64_t{n} : kDenseBlockNumBytes;
    if (offset + size > data_len) {
      return invalid_data(fmt::format("optional index: block {} reaches past the {} bytes of block data", id, data_len));
    }
    while (metas->size() < id) {
      metas->push_back(BlockMeta{static_cast<std::uint32_t>(before), static_cast<std::uint32_t>(offset), false, 0});
    }
    metas->push_back(BlockMeta{static_cast<std::uint32_t>(before), static_cast<std::uint32_t>(offset), !is_sparse(n),
                               static_cast<std::uint16_t>(is_sparse(n) ? n : 0)});
    before += n;
    offset += size;
    if (before > num_rows) {
      return invalid_data(fmt::format("optional index: more non-null rows than its {} rows", num_rows));
    }
  }
  while (metas->size() < total_blocks) {
    metas->push_back(BlockMeta{static_cast<std::uint32_t>(before), static_cast<std::uint32_t>(offset), false, 0});
  }
  OptionalIndex index;
  index.num_rows_ = static_cast<std::uint32_t>(num_rows);
  index.num_non_null_rows_ = static_cast<std::uint32_t>(before);
  index.block_data_ = bytes.slice({data_start, meta_start});
  index.block_metas_ = std::move(metas);
  return index;
}

OptionalIndex OptionalIndex::for_rows(std::uint32_t num_rows, std::span<const std::uint32_t> rows) {
  VecWriter out;
  qb::check_invariant(serialize_optional_index(SliceIterable<std::uint32_t>(rows), num_rows, out).has_value(),
                      "optional index: writing to memory failed");
  auto opened = open_optional_index(OwnedBytes(out.take()));
  qb::check_invariant(opened.has_value(), "optional index: its own bytes do not open");
  return std::move(*opened);
}

}  // namespace orvane
