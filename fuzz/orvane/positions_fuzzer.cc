// One term's positions bytes from outside: opened, then read at offsets and
// lengths taken from the input's first bytes, increasing and backwards. Any
// answer is fine except a crash, a program fault or a read outside the
// bytes (the sanitizer sees it: the bytes are copied to a buffer of their
// exact size).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvane/positions/positions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t reads = data[0] % 8;
  const std::uint8_t* plan = data + 1;
  const std::size_t plan_len = 3;
  auto reader = orvane::PositionReader::open(orvane::OwnedBytes(std::vector<std::uint8_t>(data + 4, data + size)));
  if (!reader) return 0;
  const std::uint64_t total = reader->num_deltas();
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < reads; ++i) {
    const std::uint64_t offset = (std::uint64_t{plan[i % plan_len]} * 37 + i * 129) % (total + 2);
    out.resize((plan[(i + 1) % plan_len] + i * 61) % 300);
    (void)reader->read(offset, out);
  }
  std::vector<std::uint32_t> all(total);
  if (!reader->read(0, all)) __builtin_trap();
  return 0;
}
