// Document store throughput in uncompressed MB/s: writing (none and lz4,
// inline and on the compressor thread) and reading every document back with
// iter_raw. Beside them, liblz4 alone compresses and decompresses the same
// 16 KiB blocks, the floor under the store's own cost.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "orvane/store/store_reader.h"
#include "orvane/store/store_writer.h"

namespace {

using orvane::Compressor;

// Text-like documents: 2,000 records of 200 to 1,200 bytes.
const std::vector<std::vector<std::uint8_t>>& documents() {
  static const auto docs = [] {
    std::mt19937 random(3);
    std::vector<std::vector<std::uint8_t>> out;
    for (int i = 0; i < 2000; ++i) {
      std::string text;
      const int words = 40 + static_cast<int>(random() % 200);
      for (int w = 0; w < words; ++w) text += "term" + std::to_string(random() % 500) + " ";
      out.emplace_back(text.begin(), text.end());
    }
    return out;
  }();
  return docs;
}

std::int64_t total_bytes() {
  std::int64_t total = 0;
  for (const auto& doc : documents()) total += static_cast<std::int64_t>(doc.size());
  return total;
}

class NullWriter final : public orvane::TerminatingWrite {
 public:
  explicit NullWriter(std::shared_ptr<std::vector<std::uint8_t>> out) : out_(std::move(out)) {}
  orvane::IoResult<std::size_t> write(orvane::ByteView bytes) override {
    out_->insert(out_->end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  orvane::IoResult<void> flush() override { return {}; }
  orvane::IoResult<void> terminate_ref() override { return {}; }

 private:
  std::shared_ptr<std::vector<std::uint8_t>> out_;
};

std::vector<std::uint8_t> write_store(Compressor compressor, bool dedicated) {
  auto out = std::make_shared<std::vector<std::uint8_t>>();
  auto writer = orvane::StoreWriter::create(std::make_unique<NullWriter>(out), compressor, 16384, dedicated);
  for (const auto& doc : documents()) (void)writer->store_serialized(doc);
  (void)std::move(*writer).close();
  return std::move(*out);
}

void BM_StoreWrite(benchmark::State& state) {
  const auto compressor = state.range(0) == 0 ? Compressor::None : Compressor::Lz4;
  const bool dedicated = state.range(1) == 1;
  for (auto _ : state) benchmark::DoNotOptimize(write_store(compressor, dedicated));
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_StoreWrite)->UseRealTime()->ArgNames({"lz4", "thread"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

void BM_StoreIterRaw(benchmark::State& state) {
  const auto compressor = state.range(0) == 0 ? Compressor::None : Compressor::Lz4;
  const auto bytes = write_store(compressor, false);
  auto reader = orvane::StoreReader::open(orvane::FileSlice(bytes), 1);
  for (auto _ : state) {
    auto it = reader->iter_raw(nullptr);
    std::size_t n = 0;
    while (auto item = it.next()) n += (*item)->len();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_StoreIterRaw)->ArgName("lz4")->Arg(0)->Arg(1);

// The store's uncompressed blocks, to feed liblz4 directly.
std::vector<std::vector<std::uint8_t>> uncompressed_blocks() {
  const auto bytes = write_store(Compressor::None, false);
  auto reader = orvane::StoreReader::open(orvane::FileSlice(bytes), 0);
  std::vector<std::vector<std::uint8_t>> blocks;
  for (const auto& checkpoint : reader->checkpoints()) {
    auto block = reader->read_block(checkpoint);
    blocks.emplace_back(block->as_slice().begin(), block->as_slice().end());
  }
  return blocks;
}

void BM_Lz4AloneCompress(benchmark::State& state) {
  const auto blocks = uncompressed_blocks();
  std::vector<char> out;
  for (auto _ : state) {
    for (const auto& block : blocks) {
      out.resize(LZ4_compressBound(static_cast<int>(block.size())));
      benchmark::DoNotOptimize(LZ4_compress_default(reinterpret_cast<const char*>(block.data()), out.data(),
                                                    static_cast<int>(block.size()), static_cast<int>(out.size())));
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_Lz4AloneCompress);

void BM_Lz4AloneDecompress(benchmark::State& state) {
  const auto blocks = uncompressed_blocks();
  std::vector<std::vector<char>> compressed;
  for (const auto& block : blocks) {
    std::vector<char> out(LZ4_compressBound(static_cast<int>(block.size())));
    out.resize(LZ4_compress_default(reinterpret_cast<const char*>(block.data()), out.data(),
                                    static_cast<int>(block.size()), static_cast<int>(out.size())));
    compressed.push_back(std::move(out));
  }
  std::vector<char> out;
  for (auto _ : state) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      out.resize(blocks[i].size());
      benchmark::DoNotOptimize(LZ4_decompress_safe(compressed[i].data(), out.data(),
                                                   static_cast<int>(compressed[i].size()),
                                                   static_cast<int>(out.size())));
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_Lz4AloneDecompress);

}  // namespace
