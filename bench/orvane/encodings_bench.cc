// Footer-proxied writes against plain buffered writes of the same payload,
// and VInt decoding against base's LEB128 decoding of the same values, in
// one run. Each benchmark checks its own result.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "base/varint.h"
#include "orvane/common/binary.h"
#include "orvane/directory/footer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Discards what it is given; counts it.
class NullWriter final : public orvane::TerminatingWrite {
 public:
  explicit NullWriter(std::size_t* count) : count_(count) {}
  orvane::IoResult<std::size_t> write(orvane::ByteView bytes) override {
    *count_ += bytes.size();
    benchmark::DoNotOptimize(bytes.data());
    return bytes.size();
  }
  orvane::IoResult<void> flush() override { return {}; }
  orvane::IoResult<void> terminate_ref() override { return {}; }

 private:
  std::size_t* count_;
};

Bytes payload(std::size_t size) {
  Bytes out(size);
  std::mt19937 random(7);
  for (auto& b : out) b = static_cast<std::uint8_t>(random());
  return out;
}

constexpr std::size_t kChunk = 1000;  // writes of the size a serializer makes

template <bool kFooter>
void BM_Write(benchmark::State& state) {
  const Bytes data = payload(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::size_t written = 0;
    std::unique_ptr<orvane::TerminatingWrite> inner = std::make_unique<NullWriter>(&written);
    if constexpr (kFooter) inner = std::make_unique<orvane::FooterProxy>(std::move(inner));
    orvane::BufferedWriter writer(std::move(inner));
    for (std::size_t at = 0; at < data.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, data.size() - at);
      if (!writer.write_all(orvane::ByteView(data).subspan(at, n))) std::abort();
    }
    if (!orvane::terminate(std::move(writer))) std::abort();
    if (written < data.size()) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Write<false>)->Name("BM_BufferedWrite")->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(BM_Write<true>)->Name("BM_FooterProxiedWrite")->Arg(1 << 20)->Arg(16 << 20);

// Values of mixed lengths, like document ids, frequencies and offsets.
std::vector<std::uint64_t> values() {
  std::vector<std::uint64_t> out(1 << 16);
  std::mt19937_64 random(11);
  for (auto& v : out) v = random() >> (random() % 64);
  return out;
}

void BM_VIntDecode(benchmark::State& state) {
  const auto input = values();
  Bytes encoded;
  for (auto v : input) orvane::VInt{v}.serialize_into_vec(encoded);
  for (auto _ : state) {
    orvane::ByteReader reader(encoded);
    std::uint64_t sum = 0;
    while (!reader.empty()) sum += orvane::deserialize<orvane::VInt>(reader).value().value;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_VIntDecode);

void BM_Leb128Decode(benchmark::State& state) {
  const auto input = values();
  quarn::base::ByteWriter writer;
  for (auto v : input) quarn::base::put_uleb128(writer, v);
  const Bytes encoded = std::move(writer).take();
  for (auto _ : state) {
    quarn::base::ByteReader reader(encoded);
    std::uint64_t sum = 0;
    while (!reader.empty()) sum += quarn::base::read_uleb128_u64(reader).value();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_Leb128Decode);

}  // namespace
