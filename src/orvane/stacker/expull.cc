#include "orvane/stacker/expull.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/program_fault.h"

namespace orvane {

void ExpUnrolledLinkedList::read_to_end(const MemoryArena& arena, std::vector<std::uint8_t>& output) const {
  const Addr head_addr = Addr::from_raw(head);
  if (head_addr.is_null()) return;
  const std::uint32_t last_size = block_size(block_num);
  if (remaining_cap > last_size) {
    quarn::base::program_fault(fmt::format(
        "ExpUnrolledLinkedList metadata corruption detected: remaining_cap ({}) > block_size ({}). This "
        "indicates a serious bug, please report! (block_num={}, head={}, tail={})",
        remaining_cap, last_size, block_num, head_addr.debug(), Addr::from_raw(tail).debug()));
  }
  Addr addr = head_addr;
  for (std::uint32_t n = kFirstBlockNum + 1; n < block_num; ++n) {
    const std::uint32_t size = block_size(n);
    const std::uint8_t* data = arena.slice(addr, size);
    output.insert(output.end(), data, data + size);
    addr = Addr::from_raw(arena.read_u32(addr.offset(size)));
  }
  const std::uint32_t used = last_size - remaining_cap;
  const std::uint8_t* data = arena.slice(addr, used);
  output.insert(output.end(), data, data + used);
}

void ExpUnrolledLinkedListWriter::start_block() {
  if (list_.block_num == std::numeric_limits<std::uint32_t>::max()) {
    quarn::base::program_fault("ExpUnrolledLinkedList block count overflow - exceeded 4 billion blocks");
  }
  list_.block_num += 1;
  const std::uint32_t size = ExpUnrolledLinkedList::block_size(list_.block_num);
  const Addr block = arena_.allocate_space(std::size_t{size} + 4);
  if (Addr::from_raw(list_.head).is_null()) {
    list_.head = block.raw();
  } else {
    arena_.write_u32(Addr::from_raw(list_.tail), block.raw());
  }
  list_.tail = block.raw();
  list_.remaining_cap = static_cast<std::uint16_t>(size);
}

void ExpUnrolledLinkedListWriter::extend_from_slice(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (list_.remaining_cap == 0) start_block();
    const std::size_t n = std::min<std::size_t>(list_.remaining_cap, bytes.size());
    const Addr tail = Addr::from_raw(list_.tail);
    arena_.write_bytes(tail, bytes.data(), n);
    list_.tail = tail.offset(static_cast<std::uint32_t>(n)).raw();
    list_.remaining_cap = static_cast<std::uint16_t>(list_.remaining_cap - n);
    bytes = bytes.subspan(n);
  }
}

}  // namespace orvane
