// Block bit packing of 128-value blocks (scalar and SSE2 kernels), per
// width, in integers per second, beside a plain VInt encode and decode loop
// over the same values; and arena hash-map inserts per second.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/byte_reader.h"
#include "orvane/common/binary.h"
#include "orvane/postings/block_bitpacker.h"
#include "orvane/stacker/arena_hashmap.h"

namespace {

std::vector<std::uint32_t> block_of_width(unsigned width) {
  std::mt19937 rng(width);
  std::vector<std::uint32_t> values(orvane::kCompressionBlockSize);
  const std::uint32_t mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1);
  for (auto& v : values) v = static_cast<std::uint32_t>(rng()) & mask;
  return values;
}

void BM_Pack(benchmark::State& state, bool simd) {
  const unsigned width = static_cast<unsigned>(state.range(0));
  const auto values = block_of_width(width);
  std::uint8_t out[orvane::kMaxBlockBytes];
  for (auto _ : state) {
    if (simd) {
      orvane::pack_lanes_sse2(values.data(), width, out);
    } else {
      orvane::pack_lanes_scalar(values.data(), width, out);
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * orvane::kCompressionBlockSize);
}

void BM_Unpack(benchmark::State& state, bool simd) {
  const unsigned width = static_cast<unsigned>(state.range(0));
  const auto values = block_of_width(width);
  std::uint8_t packed[orvane::kMaxBlockBytes];
  orvane::pack_lanes_scalar(values.data(), width, packed);
  std::uint32_t out[orvane::kCompressionBlockSize];
  for (auto _ : state) {
    if (simd) {
      orvane::unpack_lanes_sse2(packed, width, out);
    } else {
      orvane::unpack_lanes_scalar(packed, width, out);
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * orvane::kCompressionBlockSize);
}

void BM_VIntEncode(benchmark::State& state) {
  const auto values = block_of_width(static_cast<unsigned>(state.range(0)));
  std::vector<std::uint8_t> out;
  out.reserve(5 * values.size());
  for (auto _ : state) {
    out.clear();
    for (std::uint32_t v : values) orvane::VInt{v}.serialize_into_vec(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * values.size());
}

void BM_VIntDecode(benchmark::State& state) {
  const auto values = block_of_width(static_cast<unsigned>(state.range(0)));
  std::vector<std::uint8_t> encoded;
  for (std::uint32_t v : values) orvane::VInt{v}.serialize_into_vec(encoded);
  std::uint64_t sum = 0;
  for (auto _ : state) {
    quarn::base::ByteReader reader(encoded);
    while (!reader.empty()) sum += *orvane::detail::read_vint(reader);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * values.size());
}

void widths(benchmark::internal::Benchmark* b) {
  for (int w : {1, 3, 7, 8, 13, 16, 20, 25, 32}) b->Arg(w);
}

BENCHMARK_CAPTURE(BM_Pack, scalar, false)->Apply(widths);
BENCHMARK_CAPTURE(BM_Pack, sse2, true)->Apply(widths);
BENCHMARK_CAPTURE(BM_Unpack, scalar, false)->Apply(widths);
BENCHMARK_CAPTURE(BM_Unpack, sse2, true)->Apply(widths);
BENCHMARK(BM_VIntEncode)->Apply(widths);
BENCHMARK(BM_VIntDecode)->Apply(widths);

// Distinct terms inserted into a fresh map, then counted again.
void BM_ArenaHashMapInsert(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < n; ++i) keys.push_back("term" + std::to_string(i * 2654435761u % 1000003));
  for (auto _ : state) {
    orvane::ArenaHashMap map;
    for (int round = 0; round < 2; ++round) {
      for (const std::string& key : keys) {
        map.mutate_or_create<std::uint32_t>(
            std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()),
            [](std::optional<std::uint32_t> v) { return v ? *v + 1 : 1u; });
      }
    }
    benchmark::DoNotOptimize(map.len());
  }
  state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(BM_ArenaHashMapInsert)->Arg(1'000)->Arg(100'000);

}  // namespace
