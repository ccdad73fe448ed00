// Blocks of a sorted string table.
//
// A block, as stored: its length L (u32 little-endian, the bytes after it),
// a compression flag (1: zstd frame; anything else: stored as is), then
// L - 1 bytes of content: the value section followed by the key section.
// A length of 0 or 1 ends the run of blocks.
//
// Key section: per key a header, then the suffix bytes. The short header is
// one byte, suffix length * 16 + shared length, when both are below 16;
// otherwise the byte 01, then the shared and suffix lengths as table
// varints (LEB128: high bit set on every byte but the last). The byte 01 is
// always the escape: strictly increasing keys never need "shared 1, empty
// suffix".
//
// The value section is written and parsed by the table's value codec:
//   ValueWriter: write(value), serialize_block(out), clear();
//   ValueReader: load(bytes) -> bytes consumed, value_at(i), len() (the
//   number of values loaded).
//
// Stored bytes are outside input: every length is checked against the block
// and faults are I/O error values; decompression is capped at
// kMaxBlockContent bytes.
//
// Thread-safety: every class here belongs to one caller.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/try.h"
#include "orvane/common/file_handle.h"
#include "orvane/common/io_error.h"
#include "orvane/common/owned_bytes.h"
#include "orvane/common/writer.h"

namespace orvane::sstable {

namespace vint {
// Writes `value` as a table varint; returns the bytes used (1 to 10).
std::size_t serialize(std::uint64_t value, std::span<std::uint8_t, 10> buffer);
void serialize_into_vec(std::uint64_t value, std::vector<std::uint8_t>& out);
// Reads a table varint of `data` at `offset` and advances past it. At the
// end of `data` the value is 0 and nothing is consumed; a varint cut by the
// end keeps the bits read. More than 10 bytes is InvalidData.
IoResult<std::uint64_t> deserialize(ByteView data, std::size_t& offset);
}  // namespace vint

inline constexpr std::string_view kFailedToReadBlockLen = "failed to read block_len";
inline constexpr std::string_view kFailedToReadBlockContent = "failed to read block content";
// The most a compressed block may decompress to; the writer's blocks are a
// few kilobytes.
inline constexpr std::size_t kMaxBlockContent = 64u << 20;
inline constexpr std::size_t kBlockLenThreshold = 4000;
inline constexpr std::size_t kCompressionThreshold = 2048;
inline constexpr int kZstdLevel = 3;

std::size_t common_prefix_len(ByteView a, ByteView b);

template <typename W>
concept ValueWriterFor = requires(W w, const W cw, std::vector<std::uint8_t>& out) {
  typename W::Value;
  w.write(std::declval<const typename W::Value&>());
  cw.serialize_block(out);
  w.clear();
};

template <typename R>
concept ValueReaderFor = requires(R r, const R cr, ByteView bytes, std::size_t i) {
  typename R::Value;
  { r.load(bytes) } -> std::same_as<IoResult<std::size_t>>;
  { cr.value_at(i) } -> std::convertible_to<const typename R::Value&>;
  { cr.len() } -> std::convertible_to<std::size_t>;
};

// Appends one key entry (header then suffix) to `out`.
void write_key_entry(std::size_t shared, ByteView suffix, std::vector<std::uint8_t>& out);

// Writes `content` (values then keys) as one block to `out`, compressed when
// larger than 2048 bytes and compression makes it smaller. `scratch` is
// reused for the compressed bytes.
IoResult<void> write_block(ByteView content, std::vector<std::uint8_t>& scratch, Write& out);

// One block under construction.
template <ValueWriterFor W>
class DeltaWriter {
 public:
  explicit DeltaWriter(std::unique_ptr<TerminatingWrite> output, W value_writer = W())
      : output_(std::make_unique<BufferedWriter>(std::move(output))), value_writer_(std::move(value_writer)) {
    block_.reserve(2 * kBlockLenThreshold);
  }

  void write_suffix(std::size_t shared, ByteView suffix) { write_key_entry(shared, suffix, block_); }
  void write_value(const typename W::Value& value) { value_writer_.write(value); }
  std::size_t key_section_len() const { return block_.size(); }
  std::uint64_t written_bytes() const { return output_.written_bytes(); }

  // Writes the pending block; its byte range in the output, or nothing when
  // no key is pending.
  IoResult<std::optional<ByteRange>> flush_block() {
    if (block_.empty()) return std::optional<ByteRange>();
    const std::uint64_t start = output_.written_bytes();
    values_.clear();
    value_writer_.serialize_block(values_);
    value_writer_.clear();
    values_.insert(values_.end(), block_.begin(), block_.end());
    block_.clear();
    auto written = write_block(values_, block_, output_);
    block_.clear();
    values_.clear();
    QUARN_TRY(std::move(written));
    return std::optional<ByteRange>(ByteRange{start, output_.written_bytes()});
  }

  CountingWriter& output() { return output_; }
  CountingWriter into_output() && { return std::move(output_); }

 private:
  CountingWriter output_;
  W value_writer_;
  std::vector<std::uint8_t> block_;
  std::vector<std::uint8_t> values_;
};

class BlockReader {
 public:
  explicit BlockReader(OwnedBytes bytes) : chunk_(std::move(bytes)) {}
  // Chunks read in order; each holds whole blocks.
  static BlockReader from_multiple_blocks(std::vector<OwnedBytes> chunks);

  // Loads the next block: true, false at the end of the run of blocks.
  IoResult<bool> read_block();
  IoResult<std::uint64_t> deserialize_u64() { return vint::deserialize(block_, offset_); }

  ByteView buffer() const { return block_; }
  ByteView buffer_from_offset() const { return ByteView(block_).subspan(offset_); }
  std::size_t offset() const { return offset_; }
  bool at_end_of_block() const { return offset_ == block_.size(); }
  // REQUIRES: n <= the bytes left in the block.
  void advance(std::size_t n) { offset_ += n; }

 private:
  std::vector<std::uint8_t> block_;
  std::size_t offset_ = 0;
  OwnedBytes chunk_;
  std::vector<OwnedBytes> remaining_;  // reversed: the next chunk is last
};

// The key entry at the reader's offset: (shared length, suffix length),
// checked to fit the block, the offset moved to the suffix.
IoResult<std::pair<std::size_t, std::size_t>> read_key_header(BlockReader& reader);
std::unexpected<IoError> more_keys_than_values();

// Reads keys as (shared length, suffix) deltas with their values.
template <ValueReaderFor R>
class DeltaReader {
 public:
  explicit DeltaReader(BlockReader reader, R value_reader = R())
      : reader_(std::move(reader)), value_reader_(std::move(value_reader)) {}

  IoResult<bool> advance() {
    if (reader_.at_end_of_block()) {
      const bool loaded = QUARN_TRY(reader_.read_block());
      if (!loaded) return false;
      const std::size_t consumed = QUARN_TRY(value_reader_.load(reader_.buffer()));
      reader_.advance(consumed);
      idx_ = 0;
    } else {
      ++idx_;
    }
    if (reader_.at_end_of_block()) return false;
    const auto header = QUARN_TRY(read_key_header(reader_));
    if (idx_ >= value_reader_.len()) return more_keys_than_values();
    common_prefix_len_ = header.first;
    suffix_start_ = reader_.offset();
    suffix_end_ = suffix_start_ + header.second;
    reader_.advance(header.second);
    return true;
  }

  std::size_t common_prefix_len() const { return common_prefix_len_; }
  ByteView suffix() const { return reader_.buffer().subspan(suffix_start_, suffix_end_ - suffix_start_); }
  const typename R::Value& value() const { return value_reader_.value_at(idx_); }

 private:
  BlockReader reader_;
  R value_reader_;
  std::size_t idx_ = 0;
  std::size_t common_prefix_len_ = 0;
  std::size_t suffix_start_ = 0;
  std::size_t suffix_end_ = 0;
};

// Reads full keys with their values.
template <ValueReaderFor R>
class Reader {
 public:
  explicit Reader(BlockReader reader, R value_reader = R()) : delta_(std::move(reader), std::move(value_reader)) {
    key_.reserve(50);
  }

  IoResult<bool> advance() {
    auto more = delta_.advance();
    if (!more || !*more) return more;
    const std::size_t shared = delta_.common_prefix_len();
    if (shared > key_.size()) return invalid_data("SSTable corruption: shared prefix longer than the previous key");
    ByteView suffix = delta_.suffix();
    key_.resize(shared + suffix.size());
    std::copy(suffix.begin(), suffix.end(), key_.begin() + static_cast<std::ptrdiff_t>(shared));
    return true;
  }

  ByteView key() const { return key_; }
  const typename R::Value& value() const { return delta_.value(); }

 private:
  DeltaReader<R> delta_;
  std::vector<std::uint8_t> key_;
};

}  // namespace orvane::sstable
