#include "orvane/sstable/sstable_index_v3.h"

#include <algorithm>

#include "base/program_fault.h"
#include "base/try.h"
#include "orvane/fst/builder.h"

namespace orvane::sstable {

namespace {

// Stored transducer bytes that do not decode are a damaged table.
template <typename T>
IoResult<T> or_corruption(std::expected<T, fst::Error> result) {
  if (!result) return sstable_corruption();
  return std::move(result).value();
}

}  // namespace

IoError fst_error_to_io_error(fst::BuildError error) {
  if (auto* io = std::get_if<IoError>(&error)) return std::move(*io);
  return IoError(IoErrorKind::Other, std::get<fst::Error>(error).to_string());
}

void SSTableIndexBuilder::add_block(ByteView last_key, ByteRange byte_range, std::uint64_t first_ordinal) {
  blocks_.push_back(BlockMeta{{last_key.begin(), last_key.end()}, BlockAddr{byte_range, first_ordinal}});
}

void SSTableIndexBuilder::shorten_last_block_key_given_next_key(ByteView next_key) {
  if (blocks_.empty()) return;
  std::vector<std::uint8_t>& left = blocks_.back().last_key_or_greater;
  quarn::base::check_invariant(std::ranges::lexicographical_compare(left, next_key),
                               "assertion failed: &left[..] < right");
  const auto common = static_cast<std::size_t>(std::ranges::mismatch(left, next_key).in1 - left.begin());
  // Past the first differing byte, the first byte that can grow bounds the
  // key; the differing byte itself is left alone, so the key stays below.
  for (std::size_t p = common + 1; p < left.size(); ++p) {
    if (left[p] != 255) {
      ++left[p];
      left.resize(p + 1);
      return;
    }
  }
}

IoResult<std::uint64_t> SSTableIndexBuilder::serialize(Write& wrt) const {
  if (blocks_.size() <= 1) return 0;
  CountingWriter counting(std::make_unique<WriteRef>(wrt));
  auto builder = fst::MapBuilder::create(std::make_unique<WriteRef>(counting));
  if (!builder) return std::unexpected(fst_error_to_io_error(std::move(builder).error()));
  for (std::size_t block_id = 0; block_id < blocks_.size(); ++block_id) {
    auto inserted = builder->insert(blocks_[block_id].last_key_or_greater, block_id);
    if (!inserted) return std::unexpected(fst_error_to_io_error(std::move(inserted).error()));
  }
  auto finished = std::move(*builder).into_inner();
  if (!finished) return std::unexpected(fst_error_to_io_error(std::move(finished).error()));
  const std::uint64_t fst_len = counting.written_bytes();

  BlockAddrStoreWriter store;
  for (const BlockMeta& block : blocks_) QUARN_TRY(store.write_block_meta(block.block_addr));
  QUARN_TRY(std::move(store).serialize(counting));
  return fst_len;
}

bool can_block_match_automaton(std::optional<ByteView> start, ByteView end, AlwaysMatch) {
  // No key lies after start and up to end when start >= end.
  return !start || std::ranges::lexicographical_compare(*start, end);
}

IoResult<SSTableIndexV3> SSTableIndexV3::load(OwnedBytes data, std::uint64_t fst_length) {
  if (fst_length > data.len()) return sstable_corruption();
  auto [fst_bytes, store_bytes] = std::move(data).split(static_cast<std::size_t>(fst_length));
  fst::Fst fst_index = QUARN_TRY(or_corruption(fst::Fst::open(std::move(fst_bytes))));
  BlockAddrStore store = QUARN_TRY(BlockAddrStore::open(std::move(store_bytes)));
  return SSTableIndexV3(std::make_shared<const fst::Fst>(std::move(fst_index)), std::move(store));
}

IoResult<std::optional<std::uint64_t>> SSTableIndexV3::locate_with_key(ByteView key) const {
  fst::Stream stream = QUARN_TRY(or_corruption(fst::StreamBuilder(*fst_index_).ge(key).into_stream()));
  const auto first = QUARN_TRY(or_corruption(stream.next()));
  if (!first) return std::nullopt;
  return first->second;
}

IoResult<std::uint64_t> SSTableIndexV3::locate_with_ord(std::uint64_t ordinal) const {
  const auto found = QUARN_TRY(block_addr_store_.binary_search_ord(ordinal));
  return found.first;
}

IoResult<std::optional<BlockAddr>> SSTableIndexV3::get_block_with_key(ByteView key) const {
  const std::optional<std::uint64_t> block_id = QUARN_TRY(locate_with_key(key));
  if (!block_id) return std::nullopt;
  const std::optional<BlockAddr> addr = QUARN_TRY(block_addr_store_.get(*block_id));
  // The transducer named a block the store does not have.
  if (!addr) return sstable_corruption();
  return addr;
}

IoResult<BlockIter> SSTableIndexV3::get_block_for_automaton(AlwaysMatch) const {
  fst::Stream stream = QUARN_TRY(or_corruption(fst::StreamBuilder(*fst_index_).into_stream()));
  return BlockIter(BlockIter::FromTransducer{std::move(stream), block_addr_store_, std::nullopt});
}

IoResult<std::optional<std::pair<std::uint64_t, BlockAddr>>> BlockIter::next() {
  if (auto* once = std::get_if<Once>(&state_)) {
    const std::optional<BlockAddr> addr = std::exchange(once->block_addr, std::nullopt);
    if (!addr) return std::nullopt;
    return std::pair<std::uint64_t, BlockAddr>{0, *addr};
  }
  if (auto* list = std::get_if<FromList>(&state_)) {
    const std::vector<BlockMeta>& blocks = *list->blocks;
    while (list->next < blocks.size()) {
      const std::size_t i = list->next++;
      std::optional<ByteView> previous;
      if (i > 0) previous = ByteView(blocks[i - 1].last_key_or_greater);
      if (can_block_match_automaton(previous, blocks[i].last_key_or_greater, AlwaysMatch{})) {
        return std::pair<std::uint64_t, BlockAddr>{i, blocks[i].block_addr};
      }
    }
    return std::nullopt;
  }
  auto& walk = std::get<FromTransducer>(state_);
  while (true) {
    const auto next = QUARN_TRY(or_corruption(walk.stream.next()));
    if (!next) return std::nullopt;
    const auto [key, block_id] = *next;
    std::optional<ByteView> previous;
    if (walk.previous_key) previous = ByteView(*walk.previous_key);
    const bool first = !walk.previous_key;
    const bool matches = first || can_block_match_automaton(previous, key, AlwaysMatch{});
    walk.previous_key.emplace(key.begin(), key.end());
    if (!matches) continue;
    const std::optional<BlockAddr> addr = QUARN_TRY(walk.store.get(block_id));
    if (!addr) return sstable_corruption();
    return std::pair{block_id, *addr};
  }
}

IoResult<std::optional<std::uint64_t>> SSTableIndex::locate_with_key(ByteView key) const {
  if (const auto* v2 = std::get_if<SSTableIndexV2>(&form_)) return v2->locate_with_key(key);
  if (const auto* v3 = std::get_if<SSTableIndexV3>(&form_)) return v3->locate_with_key(key);
  return std::uint64_t{0};
}

IoResult<std::uint64_t> SSTableIndex::locate_with_ord(std::uint64_t ordinal) const {
  if (const auto* v2 = std::get_if<SSTableIndexV2>(&form_)) return v2->locate_with_ord(ordinal);
  if (const auto* v3 = std::get_if<SSTableIndexV3>(&form_)) return v3->locate_with_ord(ordinal);
  return 0;
}

IoResult<std::optional<BlockAddr>> SSTableIndex::get_block(std::uint64_t block_id) const {
  if (const auto* v2 = std::get_if<SSTableIndexV2>(&form_)) return v2->get_block(block_id);
  if (const auto* v3 = std::get_if<SSTableIndexV3>(&form_)) return v3->get_block(block_id);
  return std::get<SingleBlock>(form_).block_addr;
}

IoResult<std::optional<BlockAddr>> SSTableIndex::get_block_with_key(ByteView key) const {
  if (const auto* v2 = std::get_if<SSTableIndexV2>(&form_)) return v2->get_block_with_key(key);
  if (const auto* v3 = std::get_if<SSTableIndexV3>(&form_)) return v3->get_block_with_key(key);
  return std::get<SingleBlock>(form_).block_addr;
}

IoResult<BlockIter> SSTableIndex::get_block_for_automaton(AlwaysMatch automaton) const {
  if (const auto* v2 = std::get_if<SSTableIndexV2>(&form_)) return v2->get_block_for_automaton(automaton);
  if (const auto* v3 = std::get_if<SSTableIndexV3>(&form_)) return v3->get_block_for_automaton(automaton);
  return BlockIter(BlockIter::Once{std::get<SingleBlock>(form_).block_addr});
}

}  // namespace orvane::sstable
