// Stored bytes from outside through the binary decoders: VInts (64, 32 and
// 128 bits), texts, byte strings and lists. Every decoder returns a value or
// an error; a decoded VInt re-encodes to at most the bytes it consumed and
// decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvane/common/binary.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

template <typename T>
void decode_all(orvane::ByteView data) {
  orvane::ByteReader reader(data);
  while (!reader.empty()) {
    const std::size_t before = reader.position();
    auto value = orvane::deserialize<T>(reader);
    if (!value) return;
    // Every form takes at least one byte.
    require(reader.position() > before);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const orvane::ByteView input(data, size);
  {
    orvane::ByteReader reader(input);
    while (!reader.empty()) {
      const std::size_t start = reader.position();
      auto value = orvane::deserialize<orvane::VInt>(reader);
      if (!value) break;
      const auto encoded = orvane::serialize_to_vec(*value);
      require(encoded.size() <= reader.position() - start);
      orvane::ByteReader again(encoded);
      require(orvane::deserialize<orvane::VInt>(again).value() == *value);
    }
  }
  orvane::ByteView rest = input;
  while (!rest.empty()) {
    auto value = orvane::read_u32_vint(rest);
    if (!value) break;
  }
  decode_all<orvane::VIntU128>(input);
  decode_all<std::string>(input);
  decode_all<std::vector<std::uint8_t>>(input);
  decode_all<std::vector<orvane::VInt>>(input);
  decode_all<std::vector<std::string>>(input);
  decode_all<std::vector<std::uint64_t>>(input);
  return 0;
}
