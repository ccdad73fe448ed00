// The block index of a sorted string table, version 3, and the index forms
// a reader opens.
//
// Written index area: a transducer mapping each block's key bound (a key at
// least the block's last key and below the next block's first key) to the
// block number, followed by the block address store (block_addr_store.h).
// The table stores the transducer's length F after the area; a table of at
// most one block has no area (F = 0) and is read as a single block.
//
// Every lookup reads the stored bytes in place and reports damage as the
// I/O error InvalidData "SSTable corruption".
//
// Thread-safety: the builder is thread-compatible; an opened index is
// immutable and safe for concurrent access; a BlockIter belongs to one
// caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/fst/error.h"
#include "orvane/fst/stream.h"
#include "orvane/sstable/block_addr_store.h"

namespace orvane::sstable {

using fst::AlwaysMatch;

// A transducer error as an I/O error: the output's own error unchanged, a
// transducer error as kind Other with its text.
IoError fst_error_to_io_error(fst::BuildError error);

struct BlockMeta {
  std::vector<std::uint8_t> last_key_or_greater;
  BlockAddr block_addr;
};

class SSTableIndexBuilder {
 public:
  void add_block(ByteView last_key, ByteRange byte_range, std::uint64_t first_ordinal);
  // Shortens the last block's key to the shortest bound still below
  // `next_key`, the next block's first key. REQUIRES: the key < next_key.
  void shorten_last_block_key_given_next_key(ByteView next_key);
  // Writes the index area; returns F, the transducer's length (0, and
  // nothing written, for at most one block).
  IoResult<std::uint64_t> serialize(Write& wrt) const;

  const std::vector<BlockMeta>& blocks() const { return blocks_; }

 private:
  std::vector<BlockMeta> blocks_;
};

// Whether a block holding keys after `start` (absent for the first block)
// and up to `end` can hold a key the automaton accepts.
bool can_block_match_automaton(std::optional<ByteView> start, ByteView end, AlwaysMatch automaton);

class BlockIter;

// The block index of a version-2 table: a table of its own whose keys are
// the block key bounds and whose values are the block addresses, decoded
// once when loaded. Read only: this engine writes version 3.
class SSTableIndexV2 {
 public:
  static IoResult<SSTableIndexV2> load(OwnedBytes data);

  std::optional<std::uint64_t> locate_with_key(ByteView key) const;
  std::uint64_t locate_with_ord(std::uint64_t ordinal) const;
  std::optional<BlockAddr> get_block(std::uint64_t block_id) const;
  std::optional<BlockAddr> get_block_with_key(ByteView key) const;
  BlockIter get_block_for_automaton(AlwaysMatch automaton) const;
  const std::vector<BlockMeta>& blocks() const { return *blocks_; }

 private:
  explicit SSTableIndexV2(std::shared_ptr<const std::vector<BlockMeta>> blocks) : blocks_(std::move(blocks)) {}
  std::shared_ptr<const std::vector<BlockMeta>> blocks_;
};

class SSTableIndexV3 {
 public:
  // `data`: the index area without F; `fst_length`: F.
  static IoResult<SSTableIndexV3> load(OwnedBytes data, std::uint64_t fst_length);

  IoResult<std::optional<std::uint64_t>> locate_with_key(ByteView key) const;
  IoResult<std::uint64_t> locate_with_ord(std::uint64_t ordinal) const;
  IoResult<std::optional<BlockAddr>> get_block(std::uint64_t block_id) const { return block_addr_store_.get(block_id); }
  IoResult<std::optional<BlockAddr>> get_block_with_key(ByteView key) const;
  IoResult<BlockIter> get_block_for_automaton(AlwaysMatch automaton) const;

 private:
  SSTableIndexV3(std::shared_ptr<const fst::Fst> fst_index, BlockAddrStore store)
      : fst_index_(std::move(fst_index)), block_addr_store_(std::move(store)) {}

  std::shared_ptr<const fst::Fst> fst_index_;
  BlockAddrStore block_addr_store_;
};

// The index of a table too small to have one: its only block.
struct SingleBlock {
  BlockAddr block_addr;
  // The block [0, index_offset) with first ordinal 0.
  static SingleBlock over(std::uint64_t index_offset) { return {BlockAddr{{0, index_offset}, 0}}; }
};

// Blocks in order, each as (block number, address).
class BlockIter {
 public:
  IoResult<std::optional<std::pair<std::uint64_t, BlockAddr>>> next();

 private:
  friend class SSTableIndexV3;
  friend class SSTableIndex;
  friend class SSTableIndexV2;
  struct FromList {
    std::shared_ptr<const std::vector<BlockMeta>> blocks;
    std::size_t next = 0;
  };
  struct FromTransducer {
    fst::Stream stream;
    BlockAddrStore store;
    std::optional<std::vector<std::uint8_t>> previous_key;
  };
  struct Once {
    std::optional<BlockAddr> block_addr;
  };
  explicit BlockIter(std::variant<FromTransducer, Once, FromList> state) : state_(std::move(state)) {}

  std::variant<FromTransducer, Once, FromList> state_;
};

// The block index of an opened table, in the form its table uses.
class SSTableIndex {
 public:
  using Form = std::variant<SSTableIndexV3, SingleBlock, SSTableIndexV2>;

  explicit SSTableIndex(Form form) : form_(std::move(form)) {}

  // The first block whose key bound is at least `key`; none past the last.
  IoResult<std::optional<std::uint64_t>> locate_with_key(ByteView key) const;
  // The last block whose first ordinal is at most `ordinal`.
  IoResult<std::uint64_t> locate_with_ord(std::uint64_t ordinal) const;
  IoResult<std::optional<BlockAddr>> get_block(std::uint64_t block_id) const;
  IoResult<std::optional<BlockAddr>> get_block_with_key(ByteView key) const;
  IoResult<BlockIter> get_block_for_automaton(AlwaysMatch automaton) const;

 private:
  Form form_;
};

}  // namespace orvane::sstable
