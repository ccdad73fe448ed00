// Positions of the terms of a field that records them, in the field's
// sub-file of the segment's ".pos" composite file.
//
// A term's positions are the deltas of all its documents in document order
// (each document: its first position, then the gaps), cut into blocks of
// 128 regardless of document boundaries. Stored as:
//   P (VInt) | P width bytes | P blocks packed plain | tail deltas as VInts
// where the tail holds the last (fewer than 128) deltas.
//
// Thread-safety: thread-compatible.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "orvane/common/io_error.h"
#include "orvane/common/owned_bytes.h"
#include "orvane/common/writer.h"
#include "orvane/postings/block_bitpacker.h"

namespace orvane {

class PositionSerializer {
 public:
  // `output` is the field's sub-file writer; byte counts start at 0 here.
  explicit PositionSerializer(Write& output);

  // Appends one document's deltas to the current term.
  void write_positions_delta(std::span<const std::uint32_t> deltas);
  // Writes the current term's positions and starts the next term.
  IoResult<void> close_term();
  // Bytes written since creation: the start of the next term's range.
  std::uint64_t written_bytes() const { return output_.written_bytes(); }
  IoResult<void> close() { return output_.flush(); }

 private:
  void flush_block();

  CountingWriter output_;
  std::vector<std::uint8_t> positions_buffer_;
  std::vector<std::uint8_t> bit_widths_;
  std::array<std::uint32_t, kCompressionBlockSize> block_{};
  std::size_t block_len_ = 0;
};

class PositionReader {
 public:
  // Over the bytes of one term's positions range. Widths above 32, packed
  // blocks longer than the data, and a tail cut inside a VInt or longer
  // than a block are InvalidData errors.
  static IoResult<PositionReader> open(OwnedBytes bytes);

  // Number of deltas the term holds.
  std::uint64_t num_deltas() const { return std::uint64_t{widths_.size()} * kCompressionBlockSize + tail_.size(); }

  // Fills `output` with the deltas number offset, offset + 1, ... A run past
  // the term's last delta is refused (InvalidInput) and `output` is left
  // unspecified. Increasing offsets never rescan skipped blocks.
  IoResult<void> read(std::uint64_t offset, std::span<std::uint32_t> output);

 private:
  PositionReader(OwnedBytes bytes, std::vector<std::uint8_t> widths, std::size_t data_start,
                 std::vector<std::uint32_t> tail);
  // Moves the anchor forward to block `block` (>= the anchor).
  void skip_to(std::size_t block);
  // Decodes block `block` (anchor + j) into the block buffer.
  void load_block(std::size_t block);
  void restart();

  OwnedBytes bytes_;
  std::vector<std::uint8_t> widths_;
  std::size_t data_start_ = 0;
  std::vector<std::uint32_t> tail_;

  std::array<std::uint32_t, kCompressionBlockSize> block_{};
  static constexpr std::size_t kNoBlock = static_cast<std::size_t>(-1);
  std::size_t decoded_block_ = kNoBlock;
  // The first block not yet skipped and where its bytes start.
  std::size_t anchor_block_ = 0;
  std::size_t anchor_byte_ = 0;
};

}  // namespace orvane
