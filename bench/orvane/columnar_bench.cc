// The columnar file: writing a segment of 1M documents with 10 columns,
// Column::first per cardinality and value-range search over documents, each
// beside a plain std::vector of the same values in the same run. Each
// benchmark checks its own result.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "orvane/columnar/columnar/columnar_writer.h"
#include "orvane/columnar/columnar/reader.h"

namespace {

constexpr std::uint32_t kNumDocs = 1'000'000;

void require(bool condition) {
  if (!condition) std::abort();
}

// The values each document gets: per column, per document, a list.
struct Segment {
  std::vector<std::vector<std::vector<std::uint64_t>>> values;  // column, doc, values
  std::vector<std::string> names;
  std::uint64_t num_values = 0;
};

// Ten columns: six full (random, sorted, small), two optional, two
// multivalued; values below 2^62 so every column is I64.
const Segment& segment() {
  static const Segment built = [] {
    Segment s;
    std::mt19937_64 rng(42);
    for (int c = 0; c < 10; ++c) {
      s.names.push_back("c" + std::to_string(c));
      std::vector<std::vector<std::uint64_t>> docs(kNumDocs);
      for (std::uint32_t doc = 0; doc < kNumDocs; ++doc) {
        int n = 1;
        if (c >= 6 && c < 8) n = (rng() % 2 == 0) ? 1 : 0;
        if (c >= 8) n = static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) {
          const std::uint64_t v = c == 1 ? doc * 3ull : (c == 2 ? rng() % 100 : rng() >> 2);
          docs[doc].push_back(v);
        }
        s.num_values += static_cast<std::uint64_t>(n);
      }
      s.values.push_back(std::move(docs));
    }
    return s;
  }();
  return built;
}

std::unique_ptr<orvane::ColumnarWriter> record(const Segment& s) {
  auto writer = std::make_unique<orvane::ColumnarWriter>();
  for (std::uint32_t doc = 0; doc < kNumDocs; ++doc) {
    for (std::size_t c = 0; c < s.values.size(); ++c) {
      for (std::uint64_t v : s.values[c][doc]) {
        require(writer->record_numerical(doc, s.names[c], orvane::NumericalValue::u64(v)).has_value());
      }
    }
  }
  return writer;
}

const std::vector<std::uint8_t>& file() {
  static const std::vector<std::uint8_t> bytes = [] {
    auto writer = record(segment());
    orvane::VecWriter out;
    require(writer->serialize(kNumDocs, out).has_value());
    return out.take();
  }();
  return bytes;
}

orvane::Column<std::int64_t> open_column(const std::string& name) {
  static const orvane::ColumnarReader reader = *orvane::ColumnarReader::open_inner(orvane::FileSlice(file()));
  auto handles = reader.read_columns(name);
  require(handles && handles->size() == 1);
  auto column = (*handles)[0].open();
  require(column.has_value());
  return std::get<orvane::Column<std::int64_t>>(column->kind());
}

void BM_Serialize(benchmark::State& state) {
  const Segment& s = segment();
  auto writer = record(s);
  std::size_t written = 0;
  for (auto _ : state) {
    orvane::VecWriter out;
    require(writer->serialize(kNumDocs, out).has_value());
    written = out.bytes().size();
    benchmark::DoNotOptimize(out.bytes().data());
  }
  require(written > 0 && written < s.num_values * 8);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.num_values * 8));
  state.counters["file_bytes"] = static_cast<double>(written);
}
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);

// The peer: the same values copied raw into one byte vector.
void BM_SerializePlainVector(benchmark::State& state) {
  const Segment& s = segment();
  for (auto _ : state) {
    std::vector<std::uint8_t> out;
    for (const auto& column : s.values) {
      for (const auto& doc : column) {
        const std::size_t at = out.size();
        out.resize(at + doc.size() * 8);
        if (!doc.empty()) std::memcpy(out.data() + at, doc.data(), doc.size() * 8);
      }
    }
    require(out.size() == s.num_values * 8);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.num_values * 8));
}
BENCHMARK(BM_SerializePlainVector)->Unit(benchmark::kMillisecond);

// Columns 0 (full), 6 (optional) and 8 (multivalued).
int column_of(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void BM_ColumnFirst(benchmark::State& state) {
  const int c = column_of(state);
  const orvane::Column<std::int64_t> column = open_column("c" + std::to_string(c));
  const auto& model = segment().values[static_cast<std::size_t>(c)];
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (std::uint32_t doc = 0; doc < kNumDocs; ++doc) sum += column.first(doc).value_or(0);
    benchmark::DoNotOptimize(sum);
  }
  for (std::uint32_t doc = 0; doc < kNumDocs; doc += 997) {
    const auto first = column.first(doc);
    require(first.has_value() == !model[doc].empty());
    require(!first || static_cast<std::uint64_t>(*first) == model[doc][0]);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kNumDocs);
}
BENCHMARK(BM_ColumnFirst)->Arg(0)->Arg(6)->Arg(8);

// The peer: each document's first value in a std::vector of optionals.
void BM_ColumnFirstPlainVector(benchmark::State& state) {
  const auto& model = segment().values[static_cast<std::size_t>(column_of(state))];
  std::vector<std::optional<std::int64_t>> firsts(kNumDocs);
  for (std::uint32_t doc = 0; doc < kNumDocs; ++doc) {
    if (!model[doc].empty()) firsts[doc] = static_cast<std::int64_t>(model[doc][0]);
  }
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (std::uint32_t doc = 0; doc < kNumDocs; ++doc) sum += firsts[doc].value_or(0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kNumDocs);
}
BENCHMARK(BM_ColumnFirstPlainVector)->Arg(0)->Arg(6)->Arg(8);

// Documents whose value lies in the lowest quarter of the values, found in
// blocks of 4,096 documents.
constexpr std::uint32_t kBlock = 4096;
constexpr std::int64_t kUpper = std::int64_t{1} << 60;

void BM_RangeSearch(benchmark::State& state) {
  const int c = column_of(state);
  const orvane::Column<std::int64_t> column = open_column("c" + std::to_string(c));
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    std::vector<std::uint32_t> hits;
    for (std::uint32_t start = 0; start < kNumDocs; start += kBlock) {
      hits.clear();
      const std::uint32_t end = std::min(start + kBlock, kNumDocs);
      const orvane::RowRange rows = column.index.docid_range_to_rowids({start, end});
      column.values->get_row_ids_for_value_range({0, kUpper}, rows, hits);
      column.index.select_batch_in_place(start, hits);
      found += hits.size();
    }
    benchmark::DoNotOptimize(found);
  }
  std::size_t expected = 0;
  for (const auto& doc : segment().values[static_cast<std::size_t>(c)]) {
    for (std::uint64_t v : doc) {
      if (v <= static_cast<std::uint64_t>(kUpper)) {
        ++expected;
        break;
      }
    }
  }
  require(found == expected);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kNumDocs);
}
BENCHMARK(BM_RangeSearch)->Arg(0)->Arg(6)->Arg(8);

// The peer: a scan of each document's values in plain vectors.
void BM_RangeSearchPlainVector(benchmark::State& state) {
  const auto& model = segment().values[static_cast<std::size_t>(column_of(state))];
  for (auto _ : state) {
    std::vector<std::uint32_t> hits;
    for (std::uint32_t doc = 0; doc < kNumDocs; ++doc) {
      for (std::uint64_t v : model[doc]) {
        if (v <= static_cast<std::uint64_t>(kUpper)) {
          hits.push_back(doc);
          break;
        }
      }
    }
    benchmark::DoNotOptimize(hits.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kNumDocs);
}
BENCHMARK(BM_RangeSearchPlainVector)->Arg(0)->Arg(6)->Arg(8);

}  // namespace
