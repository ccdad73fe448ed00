// A term dictionary file from outside: opened, a term looked up and every
// term streamed; the TermInfo block codec also reads the input directly. Any
// answer is fine except a crash, a read outside the bytes or a program
// fault. Input: one length byte L, an L-byte term, the dictionary file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvane/termdict/term_dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvane::termdict::TermInfoValueReader codec;
  (void)codec.load(orvane::ByteView(data, size));
  if (size < 1) return 0;
  const std::size_t key_len = std::min<std::size_t>(data[0], size - 1);
  const orvane::ByteView key(data + 1, key_len);
  auto dict = orvane::termdict::TermDictionary::open(
      orvane::FileSlice(std::vector<std::uint8_t>(data + 1 + key_len, data + size)));
  if (!dict) return 0;
  (void)dict->get(key);
  auto stream = dict->range().ge(key).into_stream_async_merging_holes(64);
  for (int i = 0; stream && i < 100000; ++i) {
    auto more = stream->advance();
    if (!more || !*more) break;
    (void)stream->value();
  }
  return 0;
}
