#include "orvane/sstable/block_addr_store.h"

#include <bit>
#include <cstdlib>

#include "base/endian.h"
#include "base/try.h"
#include "orvane/bitpacker/bit_packer.h"

namespace orvane::sstable {

namespace {

constexpr std::uint8_t kMaxFieldBits = 56;

// 2^(bits - 1), the offset that makes signed deviations fit `bits` bits.
std::uint64_t shift_for(std::uint8_t bits) {
  if (bits == 0 || bits > 64) return 0;
  return std::uint64_t{1} << (bits - 1);
}

// The `width`-bit field at bit `position` of `data` (width <= 56); bytes
// past the end read as 0.
std::uint64_t field(ByteView data, std::uint64_t position, std::uint8_t width) {
  const std::uint64_t first = position / 8;
  std::uint64_t word = 0;
  for (std::uint64_t i = 0; i < 8 && first + i < data.size(); ++i) {
    word |= static_cast<std::uint64_t>(data[first + i]) << (8 * i);
  }
  word >>= position % 8;
  return word & ((std::uint64_t{1} << width) - 1);
}

}  // namespace

void BlockAddrBlockMetadata::serialize(std::vector<std::uint8_t>& out) const {
  std::uint8_t raw[kSize];
  quarn::base::store_le<std::uint64_t>(raw, addr_offset);
  quarn::base::store_le<std::uint64_t>(raw + 8, ref_byte_start);
  quarn::base::store_le<std::uint64_t>(raw + 16, ref_first_ordinal);
  quarn::base::store_le<std::uint32_t>(raw + 24, byte_slope);
  quarn::base::store_le<std::uint32_t>(raw + 28, ordinal_slope);
  raw[32] = ordinal_bits;
  raw[33] = byte_bits;
  quarn::base::store_le<std::uint16_t>(raw + 34, extra_blocks);
  out.insert(out.end(), raw, raw + kSize);
}

BlockAddrBlockMetadata BlockAddrBlockMetadata::deserialize(ByteView record) {
  const std::uint8_t* p = record.data();
  BlockAddrBlockMetadata meta;
  meta.addr_offset = quarn::base::load_le<std::uint64_t>(p);
  meta.ref_byte_start = quarn::base::load_le<std::uint64_t>(p + 8);
  meta.ref_first_ordinal = quarn::base::load_le<std::uint64_t>(p + 16);
  meta.byte_slope = quarn::base::load_le<std::uint32_t>(p + 24);
  meta.ordinal_slope = quarn::base::load_le<std::uint32_t>(p + 28);
  meta.ordinal_bits = p[32];
  meta.byte_bits = p[33];
  meta.extra_blocks = quarn::base::load_le<std::uint16_t>(p + 34);
  return meta;
}

IoResult<std::optional<BlockAddr>> BlockAddrBlockMetadata::deserialize_block_addr(ByteView data,
                                                                                  std::uint64_t k) const {
  const std::uint64_t b = byte_bits;
  const std::uint64_t width = b + ordinal_bits;
  const std::uint64_t byte_shift = shift_for(byte_bits);
  if (k == 0) {
    if (byte_bits > kMaxFieldBits) return sstable_corruption();
    const std::uint64_t end = ref_byte_start + byte_slope + field(data, 0, byte_bits) - byte_shift;
    return BlockAddr{{ref_byte_start, end}, ref_first_ordinal};
  }
  if (k - 1 >= extra_blocks) return std::nullopt;
  if (data.size() * 8 < k * width + b) return std::nullopt;
  if (byte_bits > kMaxFieldBits || ordinal_bits > kMaxFieldBits) return sstable_corruption();
  const std::uint64_t at = (k - 1) * width;
  const std::uint64_t start = ref_byte_start + std::uint64_t{byte_slope} * k + field(data, at, byte_bits) - byte_shift;
  const std::uint64_t ordinal = ref_first_ordinal + std::uint64_t{ordinal_slope} * k +
                                field(data, at + b, ordinal_bits) - shift_for(ordinal_bits);
  const std::uint64_t end =
      ref_byte_start + std::uint64_t{byte_slope} * (k + 1) + field(data, k * width, byte_bits) - byte_shift;
  return BlockAddr{{start, end}, ordinal};
}

IoResult<std::uint64_t> BlockAddrBlockMetadata::bisect_for_ord(ByteView data, std::uint64_t relative_ordinal) const {
  if (ordinal_bits > kMaxFieldBits) return sstable_corruption();
  const std::uint64_t width = std::uint64_t{byte_bits} + ordinal_bits;
  const std::uint64_t ordinal_shift = shift_for(ordinal_bits);
  // Packed ordinal j is the relative first ordinal of block j + 1.
  auto packed_ordinal = [&](std::uint64_t j) {
    return std::uint64_t{ordinal_slope} * (j + 1) + field(data, j * width + byte_bits, ordinal_bits) - ordinal_shift;
  };
  std::uint64_t left = 0;
  std::uint64_t right = extra_blocks;
  while (left < right) {
    const std::uint64_t mid = left + (right - left) / 2;
    const std::uint64_t value = packed_ordinal(mid);
    if (value < relative_ordinal) {
      left = mid + 1;
    } else if (value > relative_ordinal) {
      right = mid;
    } else {
      return mid + 1;
    }
  }
  return left;
}

std::pair<std::uint32_t, std::uint8_t> find_best_slope(std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs) {
  std::pair<std::uint64_t, std::uint64_t> min_pair{1, 0};
  std::pair<std::uint64_t, std::uint64_t> max_pair{1, 0};
  std::uint32_t min_slope = 0;
  std::uint32_t max_slope = 0;
  bool first = true;
  for (const auto& pair : pairs) {
    const auto slope = static_cast<std::uint32_t>(pair.second / pair.first);
    if (first || slope <= min_slope) {
      min_slope = slope;
      min_pair = pair;
    }
    if (first || slope >= max_slope) {
      max_slope = slope;
      max_pair = pair;
    }
    first = false;
  }
  const std::uint64_t d = min_pair.first + max_pair.first;
  const auto slope = static_cast<std::uint32_t>((min_pair.second + max_pair.second + d / 2) / d);
  std::uint64_t deviation = 0;
  for (const auto& [i, v] : pairs) {
    const auto signed_deviation = static_cast<std::int64_t>(v - std::uint64_t{slope} * i);
    const std::uint64_t magnitude =
        signed_deviation < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(signed_deviation)
                             : static_cast<std::uint64_t>(signed_deviation);
    deviation = std::max(deviation, magnitude);
  }
  const int bits = std::bit_width(deviation);
  return {slope, static_cast<std::uint8_t>((bits <= kMaxFieldBits ? bits : 64) + 1)};
}

IoResult<void> BlockAddrStoreWriter::write_block_meta(BlockAddr block_addr) {
  block_addrs_.push_back(block_addr);
  if (block_addrs_.size() < kBlocksPerGroup) return {};
  return flush_block();
}

IoResult<void> BlockAddrStoreWriter::flush_block() {
  if (block_addrs_.empty()) return {};
  const BlockAddr& ref = block_addrs_.front();
  const std::uint64_t s0 = ref.byte_range.start;
  const std::uint64_t o0 = ref.first_ordinal;
  const std::uint64_t n = block_addrs_.size();
  const std::uint64_t end = block_addrs_.back().byte_range.end - s0;

  std::vector<std::pair<std::uint64_t, std::uint64_t>> byte_pairs;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ordinal_pairs;
  for (std::uint64_t k = 1; k < n; ++k) {
    byte_pairs.emplace_back(k, block_addrs_[k].byte_range.start - s0);
    ordinal_pairs.emplace_back(k, block_addrs_[k].first_ordinal - o0);
  }
  byte_pairs.emplace_back(n, end);
  const auto [byte_slope, byte_bits] = find_best_slope(byte_pairs);
  const auto [ordinal_slope, ordinal_bits] = find_best_slope(ordinal_pairs);

  BlockAddrBlockMetadata meta;
  meta.addr_offset = buffer_addrs_.bytes().size();
  meta.ref_byte_start = s0;
  meta.ref_first_ordinal = o0;
  meta.byte_slope = byte_slope;
  meta.ordinal_slope = ordinal_slope;
  meta.ordinal_bits = ordinal_bits;
  meta.byte_bits = byte_bits;
  meta.extra_blocks = static_cast<std::uint16_t>(n - 1);
  std::vector<std::uint8_t> record;
  meta.serialize(record);
  QUARN_TRY(buffer_block_metas_.write_all(record));

  const std::uint64_t byte_shift = shift_for(byte_bits);
  const std::uint64_t ordinal_shift = shift_for(ordinal_bits);
  BitPacker packer;
  for (std::uint64_t k = 1; k < n; ++k) {
    const std::uint64_t start = byte_pairs[k - 1].second - std::uint64_t{byte_slope} * k + byte_shift;
    const std::uint64_t ordinal = ordinal_pairs[k - 1].second - std::uint64_t{ordinal_slope} * k + ordinal_shift;
    QUARN_TRY(packer.write(start, byte_bits, buffer_addrs_));
    QUARN_TRY(packer.write(ordinal, ordinal_bits, buffer_addrs_));
  }
  QUARN_TRY(packer.write(end - std::uint64_t{byte_slope} * n + byte_shift, byte_bits, buffer_addrs_));
  QUARN_TRY(packer.flush(buffer_addrs_));
  block_addrs_.clear();
  return {};
}

IoResult<void> BlockAddrStoreWriter::serialize(Write& wrt) && {
  QUARN_TRY(flush_block());
  std::uint8_t len[8];
  quarn::base::store_le<std::uint64_t>(len, buffer_block_metas_.bytes().size());
  QUARN_TRY(wrt.write_all(ByteView(len, sizeof len)));
  QUARN_TRY(wrt.write_all(buffer_block_metas_.bytes()));
  return wrt.write_all(buffer_addrs_.bytes());
}

IoResult<BlockAddrStore> BlockAddrStore::open(OwnedBytes data) {
  if (data.len() < 8) return sstable_corruption();
  const std::uint64_t meta_len = quarn::base::load_le<std::uint64_t>(data.data());
  if (meta_len > data.len() - 8) return sstable_corruption();
  data.advance(8);
  auto [block_meta_bytes, addr_bytes] = std::move(data).split(static_cast<std::size_t>(meta_len));
  return BlockAddrStore(std::move(block_meta_bytes), std::move(addr_bytes));
}

BlockAddrBlockMetadata BlockAddrStore::group(std::uint64_t g) const {
  return BlockAddrBlockMetadata::deserialize(
      block_meta_bytes_.as_slice().subspan(static_cast<std::size_t>(g * BlockAddrBlockMetadata::kSize)));
}

IoResult<ByteView> BlockAddrStore::group_data(const BlockAddrBlockMetadata& meta) const {
  if (meta.addr_offset > addr_bytes_.len()) return sstable_corruption();
  return addr_bytes_.as_slice().subspan(static_cast<std::size_t>(meta.addr_offset));
}

IoResult<std::optional<BlockAddr>> BlockAddrStore::get(std::uint64_t block_id) const {
  const std::uint64_t g = block_id / kBlocksPerGroup;
  if (g >= num_groups()) return std::nullopt;
  const BlockAddrBlockMetadata meta = group(g);
  const ByteView data = QUARN_TRY(group_data(meta));
  return meta.deserialize_block_addr(data, block_id % kBlocksPerGroup);
}

IoResult<std::pair<std::uint64_t, BlockAddr>> BlockAddrStore::binary_search_ord(std::uint64_t ordinal) const {
  std::uint64_t left = 0;
  std::uint64_t right = num_groups();
  std::optional<std::uint64_t> exact;
  while (left < right) {
    const std::uint64_t mid = left + (right - left) / 2;
    const std::uint64_t value = group(mid).ref_first_ordinal;
    if (value < ordinal) {
      left = mid + 1;
    } else if (value > ordinal) {
      right = mid;
    } else {
      exact = mid;
      break;
    }
  }
  // No group starts at or below the ordinal: group 0 does not start at 0.
  if (!exact && left == 0) return sstable_corruption();
  const std::uint64_t g = exact ? *exact : left - 1;
  const BlockAddrBlockMetadata meta = group(g);
  const ByteView data = QUARN_TRY(group_data(meta));
  std::uint64_t k = 0;
  if (!exact) k = QUARN_TRY(meta.bisect_for_ord(data, ordinal - meta.ref_first_ordinal));
  const std::optional<BlockAddr> addr = QUARN_TRY(meta.deserialize_block_addr(data, k));
  if (!addr) return sstable_corruption();
  return std::pair{g * kBlocksPerGroup + k, *addr};
}

}  // namespace orvane::sstable
