// A ".store" component from outside: opened, every alive document read raw
// (all documents, then every other one deleted), and every block read
// directly. Any answer is fine except a crash or a program fault; a document
// read back never exceeds its block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/endian.h"
#include "orvane/store/store_reader.h"

namespace {

void drain(const orvane::StoreReader& reader, const orvane::AliveBitSet* alive) {
  auto it = reader.iter_raw(alive);
  while (auto item = it.next()) {
    if (!*item) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvane::FileSlice file(std::vector<std::uint8_t>(data, data + size));
  auto reader = orvane::StoreReader::open(file, 2);
  if (!reader) return 0;
  for (const orvane::Checkpoint& checkpoint : reader->checkpoints()) {
    auto block = reader->read_block(checkpoint);
    if (block) {
      for (std::uint32_t position = 0; position < 4; ++position) {
        auto range = orvane::block_read_index(block->as_slice(), position);
        if (range && range->end > block->len()) std::abort();
      }
    }
  }
  drain(*reader, nullptr);
  const std::uint32_t num_docs = reader->num_docs();
  if (num_docs > (1u << 20)) return 0;
  std::vector<std::uint8_t> bits(4 + 8 * ((num_docs + 63) / 64), 0x55);
  quarn::base::store_le<std::uint32_t>(bits.data(), num_docs);
  auto alive = orvane::AliveBitSet::open(orvane::OwnedBytes(std::move(bits)));
  if (alive) drain(*reader, &*alive);
  return 0;
}
