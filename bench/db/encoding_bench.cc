// Graph key and value codecs on the paths of every read and write.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "db/encoding/v1/keys/key.h"
#include "db/encoding/v1/property/property_list.h"
#include "db/encoding/v1/values/graph_values.h"

namespace quarn::db::encoding::v1 {
namespace {

using PV = PropertyValue;

const DataScope kTenant = DataScope::tenant(TenantId{0x0102030405060708, 0x090A0B0C0D0E0F10});

Key range_key() {
  return Key::data(kTenant, IndexKey(RangeIndexKey{hash_property_name("name"), std::string("a value\0text", 12),
                                                   123456, RangeIndexDirection::Desc}));
}

void BM_KeyEncodeNodeProperty(benchmark::State& state) {
  const Key key = Key::data(kTenant, NodePropertyKey{123456});
  for (auto _ : state) benchmark::DoNotOptimize(key.to_bytes());
}
BENCHMARK(BM_KeyEncodeNodeProperty);

void BM_KeyEncodeDescendingRange(benchmark::State& state) {
  const Key key = range_key();
  for (auto _ : state) benchmark::DoNotOptimize(key.to_bytes());
}
BENCHMARK(BM_KeyEncodeDescendingRange);

void BM_KeyParseNodeProperty(benchmark::State& state) {
  const base::Bytes bytes = Key::data(kTenant, NodePropertyKey{123456}).to_bytes();
  for (auto _ : state) {
    auto key = Key::parse_from_slice(kTenant, bytes);
    if (!key) std::abort();
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_KeyParseNodeProperty);

void BM_KeyParseDescendingRange(benchmark::State& state) {
  const base::Bytes bytes = range_key().to_bytes();
  for (auto _ : state) {
    auto key = Key::parse_from_slice(kTenant, bytes);
    if (!key) std::abort();
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_KeyParseDescendingRange);

std::vector<Property> ten_properties() {
  return {
      {"name", PV::string("Ada Lovelace")},
      {"age", PV::i64(36)},
      {"born", PV::date_time(-4728124800000)},
      {"score", PV::f64(0.875)},
      {"active", PV::boolean(true)},
      {"tags", PV::string_array({"math", "engine", "notes"})},
      {"embedding", PV::f32_array(std::vector<float>(16, 0.25f))},
      {"counts", PV::i64_array({1, 2, 3, 4, 5})},
      {"city", PV::string("London")},
      {"nickname", PV::null()},
  };
}

std::vector<Property> nested_object() {
  PV::Object inner;
  for (int i = 0; i < 40; ++i) inner.emplace("field_" + std::to_string(i), PV::i64(i));
  PV::Object outer;
  outer.emplace("inner", PV::object(inner));
  outer.emplace("list", PV::array({PV::object(inner), PV::string("a string longer than eight"), PV::f64(1.5)}));
  outer.emplace("label", PV::string("nested"));
  return {{"doc", PV::object(std::move(outer))}};
}

void encode_bench(benchmark::State& state, const std::vector<Property>& properties) {
  for (auto _ : state) {
    auto bytes = encode_properties(properties);
    if (!bytes) std::abort();
    benchmark::DoNotOptimize(bytes);
  }
}

void decode_bench(benchmark::State& state, const std::vector<Property>& properties) {
  const base::Bytes bytes = *encode_properties(properties);
  for (auto _ : state) {
    auto decoded = decode_properties(bytes);
    if (!decoded || decoded->size() != properties.size()) std::abort();
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ArchiveEncodeTenProperties(benchmark::State& state) { encode_bench(state, ten_properties()); }
void BM_ArchiveDecodeTenProperties(benchmark::State& state) { decode_bench(state, ten_properties()); }
void BM_ArchiveEncodeNestedObject(benchmark::State& state) { encode_bench(state, nested_object()); }
void BM_ArchiveDecodeNestedObject(benchmark::State& state) { decode_bench(state, nested_object()); }
BENCHMARK(BM_ArchiveEncodeTenProperties);
BENCHMARK(BM_ArchiveDecodeTenProperties);
BENCHMARK(BM_ArchiveEncodeNestedObject);
BENCHMARK(BM_ArchiveDecodeNestedObject);

// Adjacency of a node with `degree` outgoing and incoming edges; ids spread
// like an allocator's over a growing graph.
void BM_AdjacencyDecode(benchmark::State& state) {
  const auto degree = static_cast<std::uint64_t>(state.range(0));
  Edges edges;
  for (std::uint64_t i = 0; i < degree; ++i) {
    edges.outgoing.insert(i * 7 + 3);
    edges.incoming.insert(i * 13 + 5);
  }
  const base::Bytes bytes = encode_edges(edges);
  for (auto _ : state) {
    auto decoded = decode_edges(bytes);
    if (!decoded || decoded->outgoing.size() != degree) std::abort();
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * degree * 2));
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_AdjacencyDecode)->Arg(10)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

void BM_AdjacencyEncode(benchmark::State& state) {
  const auto degree = static_cast<std::uint64_t>(state.range(0));
  Edges edges;
  for (std::uint64_t i = 0; i < degree; ++i) edges.outgoing.insert(i * 7 + 3);
  for (auto _ : state) benchmark::DoNotOptimize(encode_edges(edges));
}
BENCHMARK(BM_AdjacencyEncode)->Arg(10)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quarn::db::encoding::v1
