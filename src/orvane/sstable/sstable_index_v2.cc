#include <algorithm>

#include "base/try.h"
#include "orvane/sstable/delta.h"
#include "orvane/sstable/sstable_index_v3.h"
#include "orvane/sstable/value.h"

namespace orvane::sstable {

IoResult<SSTableIndexV2> SSTableIndexV2::load(OwnedBytes data) {
  auto blocks = std::make_shared<std::vector<BlockMeta>>();
  Reader<IndexValueReader> reader{BlockReader(std::move(data))};
  while (true) {
    const bool more = QUARN_TRY(reader.advance());
    if (!more) break;
    blocks->push_back(BlockMeta{{reader.key().begin(), reader.key().end()}, reader.value()});
  }
  return SSTableIndexV2(std::move(blocks));
}

std::optional<std::uint64_t> SSTableIndexV2::locate_with_key(ByteView key) const {
  const auto it = std::partition_point(blocks_->begin(), blocks_->end(), [&](const BlockMeta& b) {
    return std::lexicographical_compare(b.last_key_or_greater.begin(), b.last_key_or_greater.end(), key.begin(),
                                        key.end());
  });
  if (it == blocks_->end()) return std::nullopt;
  return static_cast<std::uint64_t>(it - blocks_->begin());
}

std::uint64_t SSTableIndexV2::locate_with_ord(std::uint64_t ordinal) const {
  // The last block whose first ordinal is at most `ordinal`.
  const auto it = std::partition_point(blocks_->begin(), blocks_->end(),
                                       [&](const BlockMeta& b) { return b.block_addr.first_ordinal <= ordinal; });
  const auto n = static_cast<std::uint64_t>(it - blocks_->begin());
  return n == 0 ? 0 : n - 1;
}

std::optional<BlockAddr> SSTableIndexV2::get_block(std::uint64_t block_id) const {
  if (block_id >= blocks_->size()) return std::nullopt;
  return (*blocks_)[static_cast<std::size_t>(block_id)].block_addr;
}

std::optional<BlockAddr> SSTableIndexV2::get_block_with_key(ByteView key) const {
  const auto id = locate_with_key(key);
  if (!id) return std::nullopt;
  return get_block(*id);
}

BlockIter SSTableIndexV2::get_block_for_automaton(AlwaysMatch) const { return BlockIter(BlockIter::FromList{blocks_, 0}); }

}  // namespace orvane::sstable
