// Writes a whole sorted string table from keys in strictly increasing byte
// order, each with a value.
//
// Layout (little-endian): the blocks, the end marker u32 0, the block index
// area (empty for fewer than 2 blocks), F (u64, the index's transducer
// length, 0 without an index), then the 20-byte footer: index offset (u64,
// where the index area starts), number of keys (u64), version (u32, 3).
//
// A key's ordinal is its position in insertion order. A block is cut once its
// key section passes 4000 bytes.
//
// Thread-safety: a writer belongs to one caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/try.h"
#include "orvane/sstable/delta.h"
#include "orvane/sstable/sstable_index_v3.h"

namespace orvane::sstable {

inline constexpr std::uint32_t kSSTableVersion = 3;
inline constexpr std::size_t kSSTableFooterLen = 20;

// Stops the process with "Keys should be increasing. ({} > {})".
[[noreturn]] void keys_not_increasing(ByteView previous, ByteView key);

// Writes the end marker, the index, F and the footer after the last block.
IoResult<void> write_table_tail(const SSTableIndexBuilder& index, std::uint64_t num_terms, CountingWriter& out);

template <ValueWriterFor W>
class Writer {
 public:
  explicit Writer(std::unique_ptr<TerminatingWrite> output, W value_writer = W())
      : delta_writer_(std::move(output), std::move(value_writer)) {
    previous_key_.reserve(50);
  }

  // REQUIRES: `key` is strictly greater than the previous key.
  IoResult<void> insert(ByteView key, const typename W::Value& value) {
    insert_key(key);
    return insert_value(value);
  }

  // The two halves of insert, for callers that write other data between a
  // key and its value. REQUIRES: each key is followed by its value.
  void insert_key(ByteView key) {
    if (num_terms_ == first_ordinal_of_the_block_) index_builder_.shorten_last_block_key_given_next_key(key);
    const std::size_t shared = common_prefix_len(previous_key_, key);
    if (!previous_key_.empty() &&
        !(shared == previous_key_.size() ? key.size() > shared : (shared < key.size() && key[shared] > previous_key_[shared]))) {
      keys_not_increasing(previous_key_, key);
    }
    previous_key_.assign(key.begin(), key.end());
    delta_writer_.write_suffix(shared, key.subspan(shared));
  }
  IoResult<void> insert_value(const typename W::Value& value) {
    delta_writer_.write_value(value);
    ++num_terms_;
    if (delta_writer_.key_section_len() > kBlockLenThreshold) QUARN_TRY(flush_block());
    return {};
  }

  // Writes the rest of the table and hands back the output, flushed.
  IoResult<CountingWriter> finish() && {
    QUARN_TRY(flush_block());
    CountingWriter out = std::move(delta_writer_).into_output();
    QUARN_TRY(write_table_tail(index_builder_, num_terms_, out));
    return out;
  }

  std::uint64_t num_terms() const { return num_terms_; }

 private:
  IoResult<void> flush_block() {
    const auto range = QUARN_TRY(delta_writer_.flush_block());
    if (range) {
      index_builder_.add_block(previous_key_, *range, first_ordinal_of_the_block_);
      previous_key_.clear();
      first_ordinal_of_the_block_ = num_terms_;
    }
    return {};
  }

  std::vector<std::uint8_t> previous_key_;
  SSTableIndexBuilder index_builder_;
  DeltaWriter<W> delta_writer_;
  std::uint64_t num_terms_ = 0;
  std::uint64_t first_ordinal_of_the_block_ = 0;
};

}  // namespace orvane::sstable
