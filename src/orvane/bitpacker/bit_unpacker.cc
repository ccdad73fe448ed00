#include "orvane/bitpacker/bit_unpacker.h"

#include <cstring>
#include <limits>

#include "base/program_fault.h"

namespace orvane {

BitUnpacker::BitUnpacker(std::uint8_t num_bits) : num_bits_(num_bits) {
  quarn::base::check_invariant(is_valid_width(num_bits), "bit unpacker: width must be 0 to 56 or 64");
  mask_ = num_bits == 0 ? 0 : (~std::uint64_t{0} >> (64 - num_bits));
}

std::uint64_t BitUnpacker::get_slow_path(std::uint64_t byte, unsigned shift, ByteView data) const {
  if (num_bits_ == 0) return 0;
  quarn::base::check_invariant(byte <= data.size(), "bit unpacker: index beyond the packed data");
  std::uint8_t buffer[8] = {};
  const std::size_t tail = data.size() - static_cast<std::size_t>(byte);
  if (tail > 0) std::memcpy(buffer, data.data() + byte, tail);
  return (quarn::base::load_le<std::uint64_t>(buffer) >> shift) & mask_;
}

void BitUnpacker::get_ids_for_value_range(std::uint64_t low, std::uint64_t high, std::uint32_t begin,
                                          std::uint32_t end, ByteView data, std::vector<std::uint32_t>& positions,
                                          BlockKernel kernel) const {
  positions.clear();
  if (end <= begin) return;
  const std::uint32_t count = end - begin;
  if (num_bits_ > 32) {
    for (std::uint32_t index = begin; index < end; ++index) {
      const std::uint64_t value = get(index, data);
      if (low <= value && value <= high) positions.push_back(index);
    }
    return;
  }
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  if (low > kMax32) return;
  const auto low32 = static_cast<std::uint32_t>(low);
  const auto high32 = static_cast<std::uint32_t>(high < kMax32 ? high : kMax32);
  const std::uint64_t needed = (std::uint64_t{end} * num_bits_ + 7) / 8;
  quarn::base::check_invariant(needed <= data.size(), "bit unpacker: range search beyond the packed data");

  // `positions` doubles as the decode buffer.
  positions.resize(count);
  std::uint32_t* out = positions.data();
  const auto single = [&](std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t index = from; index < to; ++index) out[index - begin] = static_cast<std::uint32_t>(get(index, data));
  };
  // The entrance runs up to the next multiple of 8 (a full 8 when begin is
  // one already), so that blocks start on a whole byte.
  const std::uint32_t entrance = 8 - begin % 8;
  const std::uint64_t aligned = std::uint64_t{begin} + entrance;
  if (aligned + kBlockLen32 > end) {
    single(begin, end);
  } else {
    const auto h = static_cast<std::uint32_t>(aligned);
    single(begin, h);
    const std::uint32_t num_blocks = (end - h) / kBlockLen32;
    const std::uint8_t* block = data.data() + std::uint64_t{h} * num_bits_ / 8;
    for (std::uint32_t b = 0; b < num_blocks; ++b) {
      unpack_block32(kernel, block, out + (h - begin) + b * kBlockLen32, num_bits_);
      block += 4 * num_bits_;
    }
    single(h + num_blocks * kBlockLen32, end);
  }

  // Filter in place: the value at j is read before k <= j is written.
  std::uint32_t k = 0;
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::uint32_t value = out[j];
    out[k] = begin + j;
    k += static_cast<std::uint32_t>(low32 <= value && value <= high32);
  }
  positions.resize(k);
}

}  // namespace orvane
