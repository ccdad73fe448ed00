// A version-3 block index from outside: loaded and searched by key, by
// ordinal and by block number, and walked block by block. Any answer is fine
// except a crash, a read outside the bytes or a program fault. Input: u64 LE
// transducer length, one length byte L, an L-byte search key, the index.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/endian.h"
#include "orvane/sstable/sstable_index_v3.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  const auto fst_len = quarn::base::load_le<std::uint64_t>(data);
  const std::size_t key_len = std::min<std::size_t>(data[8], size - 9);
  const orvane::ByteView key(data + 9, key_len);
  const std::uint8_t* index_data = data + 9 + key_len;
  auto loaded = orvane::sstable::SSTableIndexV3::load(
      orvane::OwnedBytes(std::vector<std::uint8_t>(index_data, data + size)), fst_len);
  if (!loaded) return 0;
  const orvane::sstable::SSTableIndex index(std::move(*loaded));
  (void)index.locate_with_key(key);
  (void)index.get_block_with_key(key);
  for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{127}, std::uint64_t{128},
                          std::uint64_t{129}, key_len * std::uint64_t{1000}, ~std::uint64_t{0}}) {
    (void)index.get_block(n);
    (void)index.locate_with_ord(n);
  }
  auto blocks = index.get_block_for_automaton(orvane::sstable::AlwaysMatch{});
  for (int i = 0; blocks && i < 5000; ++i) {
    auto next = blocks->next();
    if (!next || !*next) break;
  }
  return 0;
}
