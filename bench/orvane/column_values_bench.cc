// Packed-stream reads and column value codecs, with StreamVByte decoding the
// same u32 values in the same run as the peer. Each benchmark checks its own
// result.
#include <benchmark/benchmark.h>
#include <streamvbyte.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "orvane/bitpacker/bit_packer.h"
#include "orvane/bitpacker/bit_unpacker.h"
#include "orvane/columnar/column_values/u64_based.h"

namespace {

constexpr std::uint32_t kNumValues = 1 << 16;

void require(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::uint64_t> random_values(unsigned num_bits) {
  std::mt19937_64 rng(num_bits);
  std::vector<std::uint64_t> values(kNumValues);
  for (auto& v : values) v = num_bits == 0 ? 0 : rng() >> (64 - num_bits);
  return values;
}

std::vector<std::uint8_t> pack(const std::vector<std::uint64_t>& values, unsigned num_bits) {
  orvane::VecWriter out;
  orvane::BitPacker packer;
  for (std::uint64_t v : values) require(packer.write(v, static_cast<std::uint8_t>(num_bits), out).has_value());
  require(packer.close(out).has_value());
  return out.take();
}

void BM_BitUnpackerGet(benchmark::State& state) {
  const auto num_bits = static_cast<unsigned>(state.range(0));
  const auto values = random_values(num_bits);
  const auto bytes = pack(values, num_bits);
  const orvane::BitUnpacker unpacker(static_cast<std::uint8_t>(num_bits));
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < kNumValues; ++i) sum += unpacker.get(i, bytes);
    benchmark::DoNotOptimize(sum);
  }
  require(unpacker.get(kNumValues - 1, bytes) == values.back());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kNumValues);
}
BENCHMARK(BM_BitUnpackerGet)->Arg(1)->Arg(5)->Arg(8)->Arg(13)->Arg(21)->Arg(32)->Arg(43)->Arg(56)->Arg(64);

template <orvane::BlockKernel kKernel>
void BM_RangeSearch(benchmark::State& state) {
  const auto num_bits = static_cast<unsigned>(state.range(0));
  const auto values = random_values(num_bits);
  const auto bytes = pack(values, num_bits);
  const orvane::BitUnpacker unpacker(static_cast<std::uint8_t>(num_bits));
  // About half the values match.
  const std::uint64_t high = num_bits == 0 ? 0 : (std::uint64_t{1} << (num_bits - 1));
  std::size_t expected = 0;
  for (std::uint64_t v : values) expected += v <= high ? 1 : 0;
  std::vector<std::uint32_t> positions;
  positions.reserve(kNumValues);
  for (auto _ : state) {
    unpacker.get_ids_for_value_range(0, high, 3, kNumValues, bytes, positions, kKernel);
    benchmark::DoNotOptimize(positions.data());
  }
  require(positions.size() == expected - (values[0] <= high) - (values[1] <= high) - (values[2] <= high));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kNumValues);
}
BENCHMARK(BM_RangeSearch<orvane::BlockKernel::Scalar>)
    ->Name("BM_RangeSearchScalar")
    ->Arg(1)->Arg(5)->Arg(8)->Arg(13)->Arg(21)->Arg(32)->Arg(43)->Arg(64);
BENCHMARK(BM_RangeSearch<orvane::BlockKernel::Simd>)
    ->Name("BM_RangeSearchSimd")
    ->Arg(1)->Arg(5)->Arg(8)->Arg(13)->Arg(21)->Arg(32);

// StreamVByte decoding the same u32 values.
void BM_StreamVByteDecode(benchmark::State& state) {
  const auto num_bits = static_cast<unsigned>(state.range(0));
  const auto values = random_values(num_bits);
  std::vector<std::uint32_t> input(values.begin(), values.end());
  std::vector<std::uint8_t> encoded(streamvbyte_max_compressedbytes(kNumValues));
  encoded.resize(streamvbyte_encode(input.data(), kNumValues, encoded.data()));
  std::vector<std::uint32_t> output(kNumValues);
  for (auto _ : state) {
    streamvbyte_decode(encoded.data(), output.data(), kNumValues);
    benchmark::DoNotOptimize(output.data());
  }
  require(output == input);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kNumValues);
}
BENCHMARK(BM_StreamVByteDecode)->Arg(1)->Arg(5)->Arg(8)->Arg(13)->Arg(21)->Arg(32);

// A slowly growing column with noise: each codec can be forced.
std::vector<std::uint64_t> column_values() {
  std::mt19937_64 rng(9);
  std::vector<std::uint64_t> values(kNumValues);
  for (std::uint32_t i = 0; i < kNumValues; ++i) values[i] = 1'000'000 + 37 * std::uint64_t{i} + rng() % 64;
  return values;
}

std::vector<std::uint8_t> serialize_with(const std::vector<std::uint64_t>& values, orvane::CodecType codec) {
  orvane::VecWriter out;
  const orvane::CodecType codecs[] = {codec};
  require(orvane::serialize_u64_based_column_values<std::uint64_t>(orvane::U64Iterable(values), codecs, out)
              .has_value());
  return out.take();
}

void BM_GetVal(benchmark::State& state) {
  const auto codec = static_cast<orvane::CodecType>(state.range(0));
  const auto values = column_values();
  const auto column = orvane::load_u64_based_column_values<std::uint64_t>(orvane::OwnedBytes(serialize_with(values, codec)));
  require(column.has_value());
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < kNumValues; ++i) sum += (*column)->get_val(i);
    benchmark::DoNotOptimize(sum);
  }
  require((*column)->get_val(kNumValues - 1) == values.back());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kNumValues);
}
BENCHMARK(BM_GetVal)->ArgName("codec")->Arg(0)->Arg(1)->Arg(2);

void BM_Serialize(benchmark::State& state) {
  const auto codec = static_cast<orvane::CodecType>(state.range(0));
  const auto values = column_values();
  std::size_t size = 0;
  for (auto _ : state) size = serialize_with(values, codec).size();
  require(size > 0);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kNumValues * 8);
}
BENCHMARK(BM_Serialize)->ArgName("codec")->Arg(0)->Arg(1)->Arg(2);

}  // namespace
