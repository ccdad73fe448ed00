// The random sources of the vector index: the level of a node entering the
// graph, the reproducible draws of one layer-0 query, and the deterministic
// level of a node inserted by a background build.
//
// Thread-safety: LayerSelector::select uses the calling thread's own
// generator; a SearchSession belongs to one query; the level functions are
// pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/chacha.h"
#include "base/random.h"
#include "db/search/vector/simhash.h"

namespace quarn::db::search::vector {

// The highest level a node can have.
inline constexpr std::uint16_t kMaxLevel = 63;

// The level of a node from one 32-bit random word: u = (word >> 8) x 2^-24,
// clamped to [2^-126, 1 - 2^-23], level = floor(-(ln(u) x ml)) in f32,
// capped at 63; a non-finite level is 0. An `ml` that is not finite and
// positive is 1/ln 16.
std::uint16_t level_from_word(std::uint32_t word, float ml);

class LayerSelector {
 public:
  // One word of the calling thread's generator: ChaCha12 keyed from
  // operating-system entropy and rekeyed after every 64 KiB of output.
  static std::uint16_t select(float ml);

  // One word of `rng`; tests fix the seed this way.
  template <base::RandomSource R>
  static std::uint16_t select(float ml, R& rng) {
    return level_from_word(rng.next_u32(), ml);
  }
};

// The random source of one layer-0 query search, seeded from the query so
// that the same query against the same index state makes the same draws.
// Its ChaCha12 stream is made on the first draw.
class SearchSession {
 public:
  explicit SearchSession(std::uint64_t seed) : seed_(seed) {}

  // F xor rotl(E, 17) xor rotl(B, 7) for the query fingerprint F, the
  // layer-0 entry node E and the beam width B; 0 without a fingerprint.
  static std::uint64_t query_seed(std::optional<SimHash> fingerprint, std::uint64_t entry_node,
                                  std::uint64_t beam_width);

  std::uint64_t seed() const { return seed_; }
  // Whether the stream has been made (a draw happened).
  bool has_generator() const { return generator_.has_value(); }

  // True with probability p: no draw for p >= 1 (true) or p <= 0 (false);
  // otherwise one word, (w >> 8) x 2^-24 < p. NaN draws and is false.
  bool should_sample(float p);

  // Uniform in [0, n) by the widening multiply with at most one correction
  // draw: one or two 32-bit words below 2^32, one or two 64-bit draws from
  // there on. Absent for n = 0, without a draw.
  std::optional<std::size_t> choose_index(std::size_t n);

 private:
  base::ChaCha12Rng& generator();

  std::uint64_t seed_;
  std::optional<base::ChaCha12Rng> generator_;
};

// The level a background build gives an entity: SHA-256 of index id,
// generation and entity id (u64 big-endian each), followed when the
// document has a tenant partition by 0x02, the tenant value's length (u32
// big-endian) and its bytes; the first 8 digest bytes (big-endian) seed the
// PCG32 key of one ChaCha12 block, whose word 0 gives the level as for
// `level_from_word`.
std::uint16_t deterministic_layer_from_parts(std::uint64_t index_id, std::uint64_t generation,
                                             std::uint64_t entity_id,
                                             std::optional<base::ByteView> tenant, float ml);

}  // namespace quarn::db::search::vector
