#include "base/chacha.h"

#include <bit>

#include "base/program_fault.h"

namespace quarn::base {
namespace {

inline void quarter_round(std::uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = std::rotl(x[b] ^ x[c], 7);
}

void block_into(const ChaChaKey& key, std::uint64_t counter, std::uint64_t stream, int rounds,
                std::uint32_t* out) {
  std::uint32_t input[16] = {
      0x61707865, 0x3320646e, 0x79622d32, 0x6b206574,  // "expand 32-byte k"
      key[0],     key[1],     key[2],     key[3],
      key[4],     key[5],     key[6],     key[7],
      static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32),
      static_cast<std::uint32_t>(stream),  static_cast<std::uint32_t>(stream >> 32),
  };
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = input[i];
  for (int i = 0; i < rounds; i += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) out[i] = x[i] + input[i];
}

}  // namespace

ChaChaBlock chacha_block(const ChaChaKey& key, std::uint64_t counter, std::uint64_t stream,
                         int rounds) {
  ChaChaBlock out;
  chacha_blocks(key, counter, stream, rounds, out.data(), 1);
  return out;
}

void chacha_blocks(const ChaChaKey& key, std::uint64_t counter, std::uint64_t stream, int rounds,
                   std::uint32_t* out, std::size_t count) {
  check_invariant(rounds > 0 && rounds % 2 == 0, "ChaCha rounds must be even and positive");
  for (std::size_t i = 0; i < count; ++i) block_into(key, counter + i, stream, rounds, out + 16 * i);
}

}  // namespace quarn::base
