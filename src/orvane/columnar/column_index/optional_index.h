// The optional index: the set of rows that have a value, with rank and
// select, and its byte form.
//
// | field          | width                  | meaning                          |
// |----------------|------------------------|----------------------------------|
// | number of rows | VInt (stop bit)        | rows covered, a u32 value        |
// | block data     | sum of the block sizes | written blocks, back to back     |
// | block metadata | u32 per written block  | id | (non-null rows - 1) << 16   |
// | block count    | u16                    | number of written blocks         |
//
// Rows are grouped in blocks of 65,536 (block id row >> 16). Only blocks with
// a non-null row are written, by ascending id. A block with n < 5,120 rows is
// sparse: n u16 positions. Otherwise it is dense: 1,024 mini-blocks of a u64
// bit vector and a u16 rank (non-null rows in the earlier mini-blocks of the
// block), 10,240 bytes.
//
// Opening checks every length and block id, so later lookups stay inside the
// bytes whatever they hold.
//
// Thread-safety: an OptionalIndex is immutable and safe for concurrent
// access; a select cursor belongs to one caller.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "orvane/columnar/column_values/iterable.h"
#include "orvane/common/owned_bytes.h"
#include "orvane/common/writer.h"

namespace orvane {

inline constexpr std::uint32_t kElementsPerBlock = 65536;
inline constexpr std::uint32_t kDenseBlockThreshold = 5120;
inline constexpr std::size_t kMiniBlockNumBytes = 10;
inline constexpr std::size_t kMiniBlocksPerBlock = 1024;
inline constexpr std::size_t kDenseBlockNumBytes = kMiniBlockNumBytes * kMiniBlocksPerBlock;

struct DenseMiniBlock {
  std::uint64_t bitvec = 0;
  std::uint16_t rank = 0;

  std::array<std::uint8_t, kMiniBlockNumBytes> to_bytes() const;
  static DenseMiniBlock from_bytes(const std::uint8_t* bytes);
  friend bool operator==(const DenseMiniBlock&, const DenseMiniBlock&) = default;
};

// A view of the 10,240 bytes of a dense block.
class DenseBlock {
 public:
  explicit DenseBlock(const std::uint8_t* data) : data_(data) {}

  DenseMiniBlock mini_block(std::size_t index) const { return DenseMiniBlock::from_bytes(data_ + index * kMiniBlockNumBytes); }
  bool contains(std::uint16_t position) const;
  std::uint32_t rank(std::uint16_t position) const;
  std::optional<std::uint32_t> rank_if_exists(std::uint16_t position) const;
  // The last mini-block from `from` on whose rank is not above
  // `rank_in_block` (the walk stops at the first one above it).
  std::uint16_t find_miniblock_containing_rank(std::uint32_t rank_in_block, std::uint16_t from) const;
  // The position of the non-null row with that rank in the block, found from
  // mini-block `from` on; `*found_mini_block` gets the mini-block used. A
  // rank the bits do not hold gives the last position of that mini-block,
  // never one outside the block.
  std::uint16_t select(std::uint32_t rank_in_block, std::uint16_t from = 0, std::uint16_t* found_mini_block = nullptr) const;

 private:
  const std::uint8_t* data_;
};

struct BlockMeta {
  std::uint32_t non_null_rows_before_block = 0;
  std::uint32_t start_byte_offset = 0;
  bool dense = false;
  // Sparse blocks: their number of positions.
  std::uint16_t num_vals = 0;
  friend bool operator==(const BlockMeta&, const BlockMeta&) = default;
};

class OptionalIndexSelectCursor;

class OptionalIndex {
 public:
  // An index of 0 rows.
  OptionalIndex() = default;
  // Builds the byte form of `rows` (strictly ascending, below num_rows) and
  // opens it.
  static OptionalIndex for_rows(std::uint32_t num_rows, std::span<const std::uint32_t> rows);

  std::uint32_t num_rows() const { return num_rows_; }
  std::uint32_t num_non_nulls() const { return num_non_null_rows_; }
  std::size_t num_blocks() const { return block_metas_ ? block_metas_->size() : 0; }
  const std::vector<BlockMeta>& block_metas() const;

  // REQUIRES: row >> 16 < num_blocks() (a program fault otherwise).
  bool contains(std::uint32_t row) const;
  // Non-null rows below `row`; num_non_nulls() at or past num_rows().
  std::uint32_t rank(std::uint32_t row) const;
  std::optional<std::uint32_t> rank_if_exists(std::uint32_t row) const;
  // REQUIRES: rank < num_non_nulls() (a program fault otherwise).
  std::uint32_t select(std::uint32_t rank) const;
  OptionalIndexSelectCursor select_cursor() const;
  // The non-null rows in ascending order.
  std::vector<std::uint32_t> iter_non_null_docs() const;

 private:
  friend IoResult<OptionalIndex> open_optional_index(OwnedBytes bytes);
  friend class OptionalIndexSelectCursor;
  std::span<const std::uint8_t> block_bytes(const BlockMeta& meta) const;
  std::uint16_t sparse_position(const BlockMeta& meta, std::uint32_t index) const;
  // The block holding `rank`: the one before the first whose before-count
  // exceeds it, or the last one, searched from `from`.
  std::size_t block_of_rank(std::uint32_t rank, std::size_t from) const;

  std::uint32_t num_rows_ = 0;
  std::uint32_t num_non_null_rows_ = 0;
  OwnedBytes block_data_;
  std::shared_ptr<const std::vector<BlockMeta>> block_metas_;
};

// Selects for non-decreasing ranks, walking blocks and mini-blocks forward.
class OptionalIndexSelectCursor {
 public:
  explicit OptionalIndexSelectCursor(const OptionalIndex& index) : index_(&index) {}
  // REQUIRES: rank < num_non_nulls() and not below the previous rank.
  std::uint32_t select(std::uint32_t rank);

 private:
  void enter_block(std::uint32_t rank);

  const OptionalIndex* index_;
  std::size_t block_id_ = 0;
  std::uint32_t next_block_rank_ = 0;
  std::uint32_t block_first_row_ = 0;
  std::uint32_t non_null_rows_before_block_ = 0;
  const BlockMeta* meta_ = nullptr;
  std::uint16_t mini_block_hint_ = 0;
};

// Writes one block: sparse below 5,120 positions, dense from there.
// REQUIRES: positions ascending.
IoResult<void> serialize_optional_index_block(std::span<const std::uint16_t> positions, Write& output);
// REQUIRES: rows strictly ascending and below num_rows.
IoResult<void> serialize_optional_index(const Iterable<std::uint32_t>& non_null_rows, std::uint32_t num_rows,
                                        Write& output);
IoResult<OptionalIndex> open_optional_index(OwnedBytes bytes);

}  // namespace orvane
