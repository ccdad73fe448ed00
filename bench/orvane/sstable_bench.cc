// Sorted string tables (term dictionaries) beside RocksDB's table files, on
// the same million keys: build throughput, point lookups and range streams.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <rocksdb/env.h>
#include <rocksdb/options.h>
#include <rocksdb/sst_file_reader.h>
#include <rocksdb/sst_file_writer.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "orvane/termdict/term_dictionary.h"

namespace {

using orvane::ByteView;
using orvane::termdict::TermInfo;

constexpr std::size_t kKeys = 1'000'000;
constexpr std::size_t kStreamLen = 1000;

ByteView view(const std::string& s) { return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

const std::vector<std::string>& keys() {
  static const std::vector<std::string> out = [] {
    std::vector<std::string> k;
    k.reserve(kKeys);
    for (std::size_t i = 0; i < kKeys; ++i) k.push_back(fmt::format("term{:09}", i * 37));
    return k;
  }();
  return out;
}

std::size_t key_bytes() {
  std::size_t n = 0;
  for (const auto& k : keys()) n += k.size();
  return n;
}

// The value both tables store: the TermInfo's postings range as 16 bytes for
// RocksDB.
TermInfo info_of(std::size_t i) { return TermInfo{{i * 10, i * 10 + 10}, {0, 0}, 1}; }

std::vector<std::uint8_t> build_ours() {
  orvane::VecWriter sink;
  orvane::termdict::TermDictionaryBuilder builder(std::make_unique<orvane::WriteRef>(sink));
  for (std::size_t i = 0; i < kKeys; ++i) (void)builder.insert(view(keys()[i]), info_of(i));
  (void)std::move(builder).finish();
  return sink.take();
}

std::string rocks_path() { return (std::filesystem::temp_directory_path() / fmt::format("orvane_sstable_bench_{}.sst", getpid())).string(); }

void build_rocks(const std::string& path) {
  rocksdb::Options options;
  options.compression = rocksdb::kZSTD;
  rocksdb::SstFileWriter writer(rocksdb::EnvOptions(), options);
  if (!writer.Open(path).ok()) std::abort();
  for (std::size_t i = 0; i < kKeys; ++i) {
    const std::uint64_t v[2] = {i * 10, i * 10 + 10};
    (void)writer.Put(keys()[i], rocksdb::Slice(reinterpret_cast<const char*>(v), sizeof(v)));
  }
  if (!writer.Finish().ok()) std::abort();
}

void BM_BuildOurs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build_ours());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * key_bytes()));
}
BENCHMARK(BM_BuildOurs)->Unit(benchmark::kMillisecond);

void BM_BuildRocksDB(benchmark::State& state) {
  const std::string path = rocks_path();
  for (auto _ : state) build_rocks(path);
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * key_bytes()));
}
BENCHMARK(BM_BuildRocksDB)->Unit(benchmark::kMillisecond);

void BM_LookupOurs(benchmark::State& state) {
  const auto dict = orvane::termdict::TermDictionary::open(orvane::FileSlice(build_ours())).value();
  std::mt19937 rng(1);
  for (auto _ : state) benchmark::DoNotOptimize(dict.get(view(keys()[rng() % kKeys])));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LookupOurs);

void BM_LookupRocksDB(benchmark::State& state) {
  const std::string path = rocks_path();
  build_rocks(path);
  rocksdb::SstFileReader reader{rocksdb::Options()};
  if (!reader.Open(path).ok()) std::abort();
  std::unique_ptr<rocksdb::Iterator> it(reader.NewIterator(rocksdb::ReadOptions()));
  std::mt19937 rng(1);
  for (auto _ : state) {
    const std::string& key = keys()[rng() % kKeys];
    it->Seek(key);
    benchmark::DoNotOptimize(it->Valid() && it->key() == rocksdb::Slice(key));
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LookupRocksDB);

void BM_StreamOurs(benchmark::State& state) {
  const auto dict = orvane::termdict::TermDictionary::open(orvane::FileSlice(build_ours())).value();
  std::mt19937 rng(2);
  for (auto _ : state) {
    auto stream = dict.range().ge(view(keys()[rng() % (kKeys - kStreamLen)])).limit(kStreamLen).into_stream().value();
    for (std::size_t i = 0; i < kStreamLen && stream.advance().value(); ++i) benchmark::DoNotOptimize(stream.value());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kStreamLen));
}
BENCHMARK(BM_StreamOurs);

void BM_StreamRocksDB(benchmark::State& state) {
  const std::string path = rocks_path();
  build_rocks(path);
  rocksdb::SstFileReader reader{rocksdb::Options()};
  if (!reader.Open(path).ok()) std::abort();
  std::mt19937 rng(2);
  for (auto _ : state) {
    std::unique_ptr<rocksdb::Iterator> it(reader.NewIterator(rocksdb::ReadOptions()));
    it->Seek(keys()[rng() % (kKeys - kStreamLen)]);
    for (std::size_t i = 0; i < kStreamLen && it->Valid(); ++i, it->Next()) benchmark::DoNotOptimize(it->value());
  }
  std::filesystem::remove(path);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kStreamLen));
}
BENCHMARK(BM_StreamRocksDB);

}  // namespace
