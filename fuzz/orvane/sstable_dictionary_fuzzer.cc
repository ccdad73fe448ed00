// A sorted string table from outside: opened, a key looked up (point and
// ordinal), and every key read through the blocks of the whole range. Any
// answer is fine except a crash, a read outside the bytes or a program
// fault. Input: one length byte L, an L-byte key, the table.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvane/sstable/dictionary.h"
#include "orvane/sstable/value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t key_len = std::min<std::size_t>(data[0], size - 1);
  const orvane::ByteView key(data + 1, key_len);
  auto dict = orvane::sstable::Dictionary<orvane::sstable::RangeValueReader>::from_bytes(
      orvane::OwnedBytes(std::vector<std::uint8_t>(data + 1 + key_len, data + size)));
  if (!dict) return 0;
  (void)dict->get(key);
  (void)dict->term_ord_or_next(key);
  (void)dict->file_slice_for_range(orvane::sstable::prefix_key_range(key), 3);
  auto reader = dict->sstable_delta_reader_for_key_range(orvane::sstable::KeyRange{}, std::nullopt);
  for (int i = 0; reader && i < 100000; ++i) {
    auto more = reader->advance();
    if (!more || !*more) break;
  }
  return 0;
}
