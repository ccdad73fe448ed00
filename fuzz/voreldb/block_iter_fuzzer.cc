// Stored block bytes from outside, read through the data block iterators:
// the first byte picks the format version (1 or 2), the direction and how
// many seeks follow; the last bytes are seek keys; the rest is an encoded
// block. Any answer is fine except a crash, a read outside the block or a
// program fault.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "voreldb/iter/block_iterator.h"

namespace {

using quarn::base::Bytes;

void drain(voreldb::DataBlockIterator& it) {
  for (int i = 0; i < 20000; ++i) {
    auto row = it.next();
    if (!row || !*row) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  const std::uint16_t version = (control & 1) != 0 ? 2 : 1;
  const auto order = (control & 2) != 0 ? voreldb::IterationOrder::Descending : voreldb::IterationOrder::Ascending;
  const std::size_t seeks = (control >> 2) & 7;
  const std::size_t key_bytes = std::min(size - 1, seeks * 2);
  const Bytes body = Bytes::copy_from({data + 1, size - 1 - key_bytes});
  const std::uint8_t* keys = data + size - key_bytes;

  auto block = voreldb::Block::decode(body);
  if (!block) return 0;
  auto shared = std::make_shared<const voreldb::Block>(std::move(*block));
  auto it = voreldb::DataBlockIterator::make(shared, version, order);
  if (!it) return 0;
  (void)it->init();
  drain(*it);
  for (std::size_t i = 0; i < key_bytes; i += 2) {
    const std::uint8_t key[2] = {keys[i], i + 1 < key_bytes ? keys[i + 1] : std::uint8_t{0}};
    const std::size_t key_len = 1 + (key[1] & 1);
    if (!it->seek({key, key_len})) continue;
    drain(*it);
  }
  return 0;
}
