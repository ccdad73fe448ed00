#include "db/search/vector/level.h"

#include <sys/random.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/byte_writer.h"
#include "base/endian.h"
#include "base/pcg32.h"
#include "base/sha256.h"

namespace quarn::db::search::vector {

namespace {

// 1/ln 16 as f32.
constexpr std::uint32_t kDefaultMlBits = 0x3EB8AA3B;

// Output of the thread generator between two rekeyings: 64 KiB.
constexpr std::uint32_t kWordsPerKey = 64 * 1024 / 4;

base::ChaChaKey entropy_key() {
  base::ChaChaKey key{};
  auto* bytes = reinterpret_cast<unsigned char*>(key.data());
  std::size_t filled = 0;
  while (filled < sizeof(key)) {
    const ssize_t got = getrandom(bytes + filled, sizeof(key) - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (filled < sizeof(key)) {
    // Without OS entropy the levels still need to differ between threads
    // and runs; they need no secrecy.
    const auto now = static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    const auto thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
    const auto mixed = base::pcg32_expand_seed(now ^ std::rotl<std::uint64_t>(thread, 32));
    for (std::size_t i = 0; i < key.size(); ++i) key[i] ^= mixed[i];
  }
  return key;
}

struct ThreadGenerator {
  std::optional<base::ChaCha12Rng> rng;
  std::uint32_t words_left = 0;

  std::uint32_t next_u32() {
    if (words_left == 0) {
      rng.emplace(entropy_key());
      words_left = kWordsPerKey;
    }
    --words_left;
    return rng->next_u32();
  }
};

}  // namespace

std::uint16_t level_from_word(std::uint32_t word, float ml) {
  if (!(std::isfinite(ml) && ml > 0.0f)) ml = std::bit_cast<float>(kDefaultMlBits);
  float u = static_cast<float>(word >> 8) * 0x1p-24f;
  u = std::clamp(u, 0x1p-126f, 1.0f - 0x1p-23f);
  // ln rounded from double, the same f32 on every platform's libm.
  const auto ln_u = static_cast<float>(std::log(static_cast<double>(u)));
  const float product = ln_u * ml;
  const float level = std::floor(-product);
  // Clamped as a float before the conversion; not finite means 0.
  if (!std::isfinite(level) || !(level > 0.0f)) return 0;
  return static_cast<std::uint16_t>(std::min(level, static_cast<float>(kMaxLevel)));
}

std::uint16_t LayerSelector::select(float ml) {
  thread_local ThreadGenerator generator;
  return level_from_word(generator.next_u32(), ml);
}

std::uint64_t SearchSession::query_seed(std::optional<SimHash> fingerprint,
                                        std::uint64_t entry_node, std::uint64_t beam_width) {
  if (!fingerprint) return 0;
  return *fingerprint ^ std::rotl(entry_node, 17) ^ std::rotl(beam_width, 7);
}

base::ChaCha12Rng& SearchSession::generator() {
  if (!generator_) generator_.emplace(base::ChaCha12Rng::from_seed(seed_));
  return *generator_;
}

bool SearchSession::should_sample(float p) {
  if (p >= 1.0f) return true;
  if (p <= 0.0f) return false;
  return static_cast<float>(generator().next_u32() >> 8) * 0x1p-24f < p;
}

std::optional<std::size_t> SearchSession::choose_index(std::size_t n) {
  if (n == 0) return std::nullopt;
  if (n <= UINT32_MAX) {
    return base::canon_u32_below(generator(), static_cast<std::uint32_t>(n));
  }
  return static_cast<std::size_t>(base::canon_u64_below(generator(), n));
}

std::uint16_t deterministic_layer_from_parts(std::uint64_t index_id, std::uint64_t generation,
                                             std::uint64_t entity_id,
                                             std::optional<base::ByteView> tenant, float ml) {
  base::ByteWriter message;
  message.put_be(index_id);
  message.put_be(generation);
  message.put_be(entity_id);
  if (tenant) {
    message.put_u8(0x02);
    message.put_be(static_cast<std::uint32_t>(tenant->size()));
    message.put_bytes(*tenant);
  }
  const base::Sha256Digest digest = base::sha256(message.view());
  const std::uint64_t seed = base::load_be<std::uint64_t>(digest.data());
  const base::ChaChaBlock block = base::chacha_block(base::pcg32_expand_seed(seed), 0, 0, 12);
  return level_from_word(block[0], ml);
}

}  // namespace quarn::db::search::vector
