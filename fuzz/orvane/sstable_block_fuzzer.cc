// Blocks of a sorted string table from outside, cut into chunks: read key by
// key with range values, block-address values and no values. Any answer is
// fine except a crash, a read outside the bytes or a program fault. Input:
// one byte C, then C chunk lengths (u16 LE) taken in order from the rest;
// what is left after the last one is the final chunk.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/endian.h"
#include "orvane/sstable/delta.h"
#include "orvane/sstable/value.h"

namespace {

std::vector<orvane::OwnedBytes> chunks_of(const std::uint8_t* data, std::size_t size) {
  std::vector<orvane::OwnedBytes> chunks;
  if (size == 0) return chunks;
  std::size_t count = data[0] % 8;
  std::size_t pos = 1;
  std::vector<std::size_t> lengths;
  for (std::size_t i = 0; i < count && pos + 2 <= size; ++i, pos += 2) {
    lengths.push_back(quarn::base::load_le<std::uint16_t>(data + pos));
  }
  for (std::size_t len : lengths) {
    len = std::min(len, size - pos);
    chunks.push_back(orvane::OwnedBytes::copy_from(orvane::ByteView(data + pos, len)));
    pos += len;
  }
  chunks.push_back(orvane::OwnedBytes::copy_from(orvane::ByteView(data + pos, size - pos)));
  return chunks;
}

template <typename R>
void read_all(const std::vector<orvane::OwnedBytes>& chunks) {
  orvane::sstable::Reader<R> reader(orvane::sstable::BlockReader::from_multiple_blocks(chunks));
  for (int i = 0; i < 100000; ++i) {
    auto more = reader.advance();
    if (!more || !*more) return;
    (void)reader.key();
    (void)reader.value();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto chunks = chunks_of(data, size);
  read_all<orvane::sstable::RangeValueReader>(chunks);
  read_all<orvane::sstable::IndexValueReader>(chunks);
  read_all<orvane::sstable::VoidValueReader>(chunks);
  return 0;
}
