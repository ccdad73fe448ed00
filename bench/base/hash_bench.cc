// Throughput of the hashes and random generators of base.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/chacha.h"
#include "base/crc32.h"
#include "base/fnv.h"
#include "base/sha256.h"
#include "base/siphash.h"
#include "base/xoroshiro.h"

namespace {

using namespace quarn::base;

std::vector<std::uint8_t> input(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  auto rng = Xoroshiro128PlusPlus::from_seed(1);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng.next_u64());
  return data;
}

template <typename Hash>
void run(benchmark::State& state, Hash hash) {
  const auto data = input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(hash(ByteView(data)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32(benchmark::State& state) { run(state, [](ByteView d) { return crc32(d); }); }
void BM_SipHash13(benchmark::State& state) { run(state, [](ByteView d) { return siphash13(d); }); }
void BM_Fnv1a64(benchmark::State& state) { run(state, [](ByteView d) { return fnv1a64(d); }); }
void BM_Sha256(benchmark::State& state) { run(state, [](ByteView d) { return sha256(d); }); }

BENCHMARK(BM_Crc32)->Arg(16)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_SipHash13)->Arg(16)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Fnv1a64)->Arg(16)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Sha256)->Arg(16)->Arg(4096)->Arg(1 << 20);

template <typename Rng>
void BM_NextU64(benchmark::State& state) {
  Rng rng = Rng::from_seed(1);
  for (auto _ : state) benchmark::DoNotOptimize(rng.next_u64());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8);
}
BENCHMARK(BM_NextU64<Xoroshiro128PlusPlus>);
BENCHMARK(BM_NextU64<ChaCha8Rng>);
BENCHMARK(BM_NextU64<ChaCha12Rng>);
BENCHMARK(BM_NextU64<ChaCha20Rng>);

}  // namespace
