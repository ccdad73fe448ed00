// Table build throughput, block decoding in both formats, bloom filter add
// and probe.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <vector>

#include "voreldb/filter/bloom_filter.h"
#include "voreldb/sst/sst_builder.h"

namespace {

using quarn::base::Bytes;
using namespace voreldb;

std::vector<RowEntry> make_rows(int n, int value_len) {
  std::vector<RowEntry> rows;
  rows.reserve(n);
  const Bytes value(std::vector<std::uint8_t>(value_len, 'v'));
  for (int i = 0; i < n; ++i) {
    rows.push_back(RowEntry{Bytes::from_string(fmt::format("user/{:010}/profile", i)), ValueDeletable::value(value),
                            static_cast<std::uint64_t>(i + 1), {}, {}});
  }
  return rows;
}

std::size_t raw_bytes(const std::vector<RowEntry>& rows) {
  std::size_t total = 0;
  for (const RowEntry& r : rows) total += r.key.size() + r.value.len();
  return total;
}

// Rows in, encoded table out; bytes/s counts keys and values.
void BM_TableBuild(benchmark::State& state) {
  const auto rows = make_rows(20000, static_cast<int>(state.range(1)));
  SsTableFormat format;
  if (state.range(0) == 1) format.block_format = 0;
  std::size_t encoded = 0;
  for (auto _ : state) {
    auto builder = format.table_builder();
    for (const RowEntry& r : rows) {
      if (!builder.add(r)) state.SkipWithError("add failed");
    }
    auto table = std::move(builder).build();
    if (!table) state.SkipWithError("build failed");
    encoded = table->remaining_as_bytes().size();
    benchmark::DoNotOptimize(encoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * raw_bytes(rows)));
  state.counters["encoded_bytes"] = static_cast<double>(encoded);
}
BENCHMARK(BM_TableBuild)->ArgsProduct({{1, 2}, {16, 256}})->ArgNames({"format", "value_len"});

// One 4 KiB block: Block::decode plus every row decoded with its key restored.
void BM_BlockDecode(benchmark::State& state) {
  const int version = static_cast<int>(state.range(0));
  BlockBuilder builder = version == 1 ? BlockBuilder(BlockBuilderV1(4096)) : BlockBuilder(BlockBuilderV2(4096, 16));
  const auto rows = make_rows(1000, 32);
  int added = 0;
  for (const RowEntry& r : rows) {
    if (!*builder.add(r)) break;
    ++added;
  }
  const Bytes encoded = std::move(builder).build()->encode();
  for (auto _ : state) {
    Block block = *Block::decode(encoded);
    Bytes cursor = block.data();
    Bytes reference;
    while (!cursor.empty()) {
      if (version == 1) {
        SstRowEntry r = *SstRowCodecV0::decode(cursor);
        Bytes key = *r.restore_full_key(reference.view());
        if (reference.empty()) reference = key;
        benchmark::DoNotOptimize(key);
      } else {
        SstRowEntryV2 r = *SstRowCodecV2::decode(cursor);
        reference = *r.restore_full_key(reference.view());
      }
    }
    benchmark::DoNotOptimize(reference);
  }
  state.SetItemsProcessed(state.iterations() * added);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded.size()));
}
BENCHMARK(BM_BlockDecode)->Arg(1)->Arg(2)->ArgName("format");

void BM_BloomAdd(benchmark::State& state) {
  const auto rows = make_rows(static_cast<int>(state.range(0)), 0);
  auto policy = BloomFilterPolicy::default_policy();
  for (auto _ : state) {
    auto builder = policy->builder();
    for (const RowEntry& r : rows) builder->add_entry(r);
    benchmark::DoNotOptimize(std::move(*builder).build());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BloomAdd)->Arg(10000);

void BM_BloomProbe(benchmark::State& state) {
  const auto rows = make_rows(10000, 0);
  auto builder = BloomFilterPolicy::default_policy()->builder();
  for (const RowEntry& r : rows) builder->add_entry(r);
  SharedFilter filter = std::move(*builder).build();
  std::vector<FilterQuery> queries;
  for (int i = 0; i < 1000; ++i) {
    // Half present, half absent.
    queries.push_back(FilterQuery::key(i % 2 ? rows[i].key : Bytes::from_string(fmt::format("absent/{}", i))));
  }
  for (auto _ : state) {
    int matches = 0;
    for (const FilterQuery& q : queries) matches += filter->might_match(q);
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(queries.size()));
}
BENCHMARK(BM_BloomProbe);

}  // namespace
