// Reads the values of a packed stream (see BitPacker) by index, and finds
// the indexes whose values fall in a range.
//
// A stream carries no header: its owner keeps the width and the number of
// values. Valid widths are 0 to 56 and 64 (what `compute_bit_width` gives);
// loaders check a stored width with `is_valid_width` before building an
// unpacker, and any other width is a program fault.
//
// Thread-safety: an immutable value; any number of threads may read.
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/endian.h"
#include "orvane/bitpacker/block_unpacker.h"

namespace orvane {

using quarn::base::ByteView;

class BitUnpacker {
 public:
  static constexpr bool is_valid_width(unsigned num_bits) { return num_bits <= 56 || num_bits == 64; }

  // REQUIRES: is_valid_width(num_bits).
  explicit BitUnpacker(std::uint8_t num_bits);

  unsigned bit_width() const { return num_bits_; }

  // The value at `index` of the stream starting at data[0]. One 8-byte load
  // while 8 bytes remain; the tail goes through get_slow_path.
  // REQUIRES: index * width / 8 <= data.size() (true for every index below the
  // number of values the data holds).
  std::uint64_t get(std::uint32_t index, ByteView data) const {
    const std::uint64_t bit = std::uint64_t{index} * num_bits_;
    const std::uint64_t byte = bit / 8;
    const unsigned shift = static_cast<unsigned>(bit % 8);
    if (byte + 8 <= data.size()) [[likely]] {
      return (quarn::base::load_le<std::uint64_t>(data.data() + byte) >> shift) & mask_;
    }
    return get_slow_path(byte, shift, data);
  }
  // The tail of `get`: the bytes left, zero-extended to 8.
  std::uint64_t get_slow_path(std::uint64_t byte, unsigned shift, ByteView data) const;

  // Leaves in `positions`, in increasing order, exactly the indexes of
  // [begin, end) whose value lies in [low, high]; what it held is discarded.
  // REQUIRES: the data holds every value of [begin, end).
  void get_ids_for_value_range(std::uint64_t low, std::uint64_t high, std::uint32_t begin, std::uint32_t end,
                               ByteView data, std::vector<std::uint32_t>& positions,
                               BlockKernel kernel = BlockKernel::Simd) const;

 private:
  unsigned num_bits_;
  std::uint64_t mask_;
};

}  // namespace orvane
