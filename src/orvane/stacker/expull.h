// An append-only byte list stored in a `MemoryArena` in blocks that double
// in size: 8, 16, 32, ... bytes up to 32768, each followed by 4 bytes for
// the address of the next block (u32 LE). Rare terms cost 8 + 4 bytes;
// at most one block (half the data) is wasted per list.
//
// The record itself is 14 bytes and is embedded in hash-map values, so it
// is packed and trivially copyable.
//
// Thread-safety: thread-compatible.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "orvane/stacker/memory_arena.h"

namespace orvane {

struct [[gnu::packed]] ExpUnrolledLinkedList {
  static constexpr std::uint32_t kFirstBlockNum = 2;
  static constexpr unsigned kMaxBlockBits = 15;

  std::uint32_t block_num = kFirstBlockNum;
  std::uint32_t head = Addr::kNullValue;
  std::uint32_t tail = Addr::kNullValue;
  std::uint16_t remaining_cap = 0;

  static constexpr std::uint32_t block_size(std::uint32_t block_num) {
    return std::uint32_t{1} << (block_num < kMaxBlockBits ? block_num : kMaxBlockBits);
  }

  // Appends every byte of the list, in order, to `output`. Metadata that
  // cannot come from the writer is a program fault.
  void read_to_end(const MemoryArena& arena, std::vector<std::uint8_t>& output) const;
};
static_assert(sizeof(ExpUnrolledLinkedList) == 14);

class ExpUnrolledLinkedListWriter {
 public:
  ExpUnrolledLinkedListWriter(ExpUnrolledLinkedList& list, MemoryArena& arena) : list_(list), arena_(arena) {}

  void extend_from_slice(std::span<const std::uint8_t> bytes);

 private:
  void start_block();

  ExpUnrolledLinkedList& list_;
  MemoryArena& arena_;
};

}  // namespace orvane
