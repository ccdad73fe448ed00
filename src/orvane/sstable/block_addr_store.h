// The block address store of a sorted string table's block index: every
// block's byte range and first key ordinal, compressed by fitting a line
// through each group of 128 blocks and bit-packing the deviations from it.
//
// Layout: u64 LE M, then M / 36 group records, then the address area.
//
//   record (36 bytes, LE): u64 addr_offset, u64 ref_byte_start,
//     u64 ref_first_ordinal, u32 byte_slope, u32 ordinal_slope,
//     u8 ordinal_bits, u8 byte_bits, u16 extra_blocks (group size - 1)
//
// A group's packed data starts at its addr_offset in the address area: for
// each block k = 1 .. n-1, its byte start and then its first ordinal, each
// relative to block 0 of the group, as (value - slope * k + 2^(bits - 1)) in
// byte_bits and ordinal_bits bits; then the end of the last block the same
// way at k = n. Bits are packed least significant first (BitPacker).
//
// Reading is lazy and checked: widths above 56 bits, an addr_offset past the
// address area or a missing group make "SSTable corruption"; bit fields that
// run past the data read as 0 and never past it.
//
// Thread-safety: the store is immutable and safe for concurrent access; the
// writer is thread-compatible.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvane/common/owned_bytes.h"
#include "orvane/common/writer.h"

namespace orvane::sstable {

// The error every damaged block index reports.
inline constexpr std::string_view kSSTableCorruption = "SSTable corruption";
inline std::unexpected<IoError> sstable_corruption() { return invalid_data(std::string(kSSTableCorruption)); }

// Where a table block lies and the ordinal of its first key. Consecutive
// blocks are contiguous.
struct BlockAddr {
  ByteRange byte_range;
  std::uint64_t first_ordinal = 0;
  friend bool operator==(const BlockAddr&, const BlockAddr&) = default;
};

inline constexpr std::size_t kBlocksPerGroup = 128;

struct BlockAddrBlockMetadata {
  static constexpr std::size_t kSize = 36;

  std::uint64_t addr_offset = 0;
  std::uint64_t ref_byte_start = 0;
  std::uint64_t ref_first_ordinal = 0;
  std::uint32_t byte_slope = 0;
  std::uint32_t ordinal_slope = 0;
  std::uint8_t ordinal_bits = 0;
  std::uint8_t byte_bits = 0;
  std::uint16_t extra_blocks = 0;

  void serialize(std::vector<std::uint8_t>& out) const;
  // REQUIRES: record.size() >= kSize.
  static BlockAddrBlockMetadata deserialize(ByteView record);

  // Block k of the group, from `data` (the address area from addr_offset
  // on): none past the group or past the data; corruption for widths above
  // 56 bits.
  IoResult<std::optional<BlockAddr>> deserialize_block_addr(ByteView data, std::uint64_t k) const;
  // The last block k of the group whose first ordinal is at most
  // ref_first_ordinal + relative_ordinal.
  IoResult<std::uint64_t> bisect_for_ord(ByteView data, std::uint64_t relative_ordinal) const;
};

// The slope of the line fitted through (index, value) pairs (every index at
// least 1) and the bit width that holds every deviation from it, sign
// included.
std::pair<std::uint32_t, std::uint8_t> find_best_slope(std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs);

class BlockAddrStoreWriter {
 public:
  IoResult<void> write_block_meta(BlockAddr block_addr);
  // Packs the pending group, if any.
  IoResult<void> flush_block();
  // Packs the last group and writes M, the records and the address area.
  IoResult<void> serialize(Write& wrt) &&;

 private:
  VecWriter buffer_block_metas_;
  VecWriter buffer_addrs_;
  std::vector<BlockAddr> block_addrs_;
};

class BlockAddrStore {
 public:
  // `data`: u64 M, the group records, the address area.
  static IoResult<BlockAddrStore> open(OwnedBytes data);

  // None for a block past the last group or past its group's end.
  IoResult<std::optional<BlockAddr>> get(std::uint64_t block_id) const;
  // The last block whose first ordinal is at most `ordinal`.
  IoResult<std::pair<std::uint64_t, BlockAddr>> binary_search_ord(std::uint64_t ordinal) const;

 private:
  BlockAddrStore(OwnedBytes block_meta_bytes, OwnedBytes addr_bytes)
      : block_meta_bytes_(std::move(block_meta_bytes)), addr_bytes_(std::move(addr_bytes)) {}
  std::uint64_t num_groups() const { return block_meta_bytes_.len() / BlockAddrBlockMetadata::kSize; }
  BlockAddrBlockMetadata group(std::uint64_t g) const;
  IoResult<ByteView> group_data(const BlockAddrBlockMetadata& meta) const;

  OwnedBytes block_meta_bytes_;
  OwnedBytes addr_bytes_;
};

}  // namespace orvane::sstable
