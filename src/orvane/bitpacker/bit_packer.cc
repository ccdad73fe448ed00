#include "orvane/bitpacker/bit_packer.h"

#include "base/endian.h"
#include "base/program_fault.h"
#include "base/try.h"

namespace orvane {

namespace {

IoResult<void> write_le_prefix(std::uint64_t word, std::size_t num_bytes, Write& output) {
  std::uint8_t raw[8];
  quarn::base::store_le<std::uint64_t>(raw, word);
  return output.write_all(ByteView(raw, num_bytes));
}

}  // namespace

IoResult<void> BitPacker::write(std::uint64_t value, std::uint8_t num_bits, Write& output) {
  quarn::base::check_invariant(num_bits <= 64, "bit packer: width above 64 bits");
  if (num_bits == 0) return {};
  const unsigned room = 64 - mini_buffer_written_;
  mini_buffer_ |= value << mini_buffer_written_;
  if (num_bits < room) {
    mini_buffer_written_ = static_cast<std::uint8_t>(mini_buffer_written_ + num_bits);
    return {};
  }
  QUARN_TRY(write_le_prefix(mini_buffer_, 8, output));
  // The high bits that did not fit start the next accumulator.
  mini_buffer_ = room == 64 ? 0 : value >> room;
  mini_buffer_written_ = static_cast<std::uint8_t>(num_bits - room);
  return {};
}

IoResult<void> BitPacker::flush(Write& output) {
  if (mini_buffer_written_ > 0) {
    QUARN_TRY(write_le_prefix(mini_buffer_, (mini_buffer_written_ + 7u) / 8u, output));
  }
  mini_buffer_ = 0;
  mini_buffer_written_ = 0;
  return {};
}

}  // namespace orvane
