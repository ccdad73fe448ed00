// Row iterators: block iteration and seek in both formats and orders, table
// scans from the local-directory store with 1, 4 and 16 blocks read ahead,
// merges of 2 to 32 sources, and merge-operand folding.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <random>

#include "objstore/local_store.h"
#include "voreldb/iter/block_iterator.h"
#include "voreldb/iter/merge_iterator.h"
#include "voreldb/iter/merge_operator.h"
#include "voreldb/iter/sst_iterator.h"

namespace {

using namespace voreldb;
using quarn::base::Bytes;

RowEntry row_of(std::size_t i, std::uint64_t seq = 1) {
  return RowEntry{Bytes::from_string(fmt::format("user:{:08}", i)), ValueDeletable::value(Bytes::from_string("v-" + std::to_string(i))),
                  seq, std::nullopt, std::nullopt};
}

// A full 4 KiB block of the given format.
SharedBlock full_block(std::uint16_t version, std::size_t* rows) {
  BlockBuilder builder = version == 1 ? BlockBuilder(BlockBuilderV1(4096))
                                      : BlockBuilder(BlockBuilderV2(4096, BlockBuilderV2::kDefaultRestartInterval));
  std::size_t n = 0;
  while (builder.add(row_of(n)).value_or(false)) ++n;
  *rows = n;
  return std::make_shared<const Block>(*std::move(builder).build());
}

IterationOrder order_arg(const benchmark::State& state) {
  return state.range(1) == 0 ? IterationOrder::Ascending : IterationOrder::Descending;
}

void BM_BlockScan(benchmark::State& state) {
  std::size_t rows = 0;
  const auto block = full_block(static_cast<std::uint16_t>(state.range(0)), &rows);
  for (auto _ : state) {
    auto it = *DataBlockIterator::make(block, static_cast<std::uint16_t>(state.range(0)), order_arg(state));
    while (auto row = *it.next()) benchmark::DoNotOptimize(row);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows));
}
BENCHMARK(BM_BlockScan)->ArgNames({"version", "desc"})->ArgsProduct({{1, 2}, {0, 1}});

void BM_BlockSeek(benchmark::State& state) {
  std::size_t rows = 0;
  const auto block = full_block(static_cast<std::uint16_t>(state.range(0)), &rows);
  auto it = *DataBlockIterator::make(block, static_cast<std::uint16_t>(state.range(0)), order_arg(state));
  std::mt19937 rng(7);
  std::vector<Bytes> keys;
  for (int i = 0; i < 256; ++i) keys.push_back(row_of(rng() % rows).key);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(it.seek(keys[i++ % keys.size()]));
    benchmark::DoNotOptimize(it.next());
  }
}
BENCHMARK(BM_BlockSeek)->ArgNames({"version", "desc"})->ArgsProduct({{1, 2}, {0, 1}});

// One table of about 8 MiB in 4 KiB blocks on the local-directory store.
struct LocalTable {
  std::filesystem::path root;
  std::shared_ptr<const TableStore> tables;
  SsTableView view;
  std::uint64_t bytes = 0;

  // The table's directory goes when the benchmark ends.
  ~LocalTable() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

const LocalTable& local_table() {
  static const LocalTable table = [] {
    const auto root = std::filesystem::temp_directory_path() / fmt::format("quarn-iter-bench-{}", ::getpid());
    auto store = *quarn::objstore::LocalFileSystemStore::open(root);
    TableStore::Options options;
    options.main_store = store;
    auto tables = TableStore::create(std::move(options));
    const quarn::base::Ulid ulid = quarn::base::Ulid::from_parts(1700000000000, 1, 2);
    auto writer = tables->table_writer(SsTableId::compacted(ulid));
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; bytes < (8u << 20); ++i) {
      RowEntry row = row_of(i);
      row.value = ValueDeletable::value(Bytes(std::vector<std::uint8_t>(100, static_cast<std::uint8_t>(i))));
      bytes += row.key.size() + row.value.len();
      (void)writer.add(row);
    }
    auto handle = *std::move(writer).close();
    return LocalTable{root, tables, SsTableView::new_view(ulid, handle), bytes};
  }();
  return table;
}

void BM_TableScanLocal(benchmark::State& state) {
  const LocalTable& table = local_table();
  auto pool = std::make_shared<quarn::runtime::ThreadPool>("bench-fetch", 4);
  SstIteratorOptions options;
  options.max_fetch_tasks = static_cast<std::uint64_t>(state.range(0));
  options.blocks_to_fetch = 1;
  options.cache_blocks = false;
  options.cache_metadata = false;
  options.pool = pool;
  for (auto _ : state) {
    auto it = *InternalSstIterator::new_borrowed(BytesRange::unbounded(), table.view, table.tables, options);
    (void)it.init();
    while (auto row = *it.next()) benchmark::DoNotOptimize(row);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(table.bytes));
}
BENCHMARK(BM_TableScanLocal)->ArgName("read_ahead")->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

// Rows held in memory, as a merge source.
class RowsSource final : public RowEntryIterator {
 public:
  explicit RowsSource(const std::vector<RowEntry>* rows) : rows_(rows) {}
  VoidResult init() override { return {}; }
  RowResult next() override {
    if (pos_ >= rows_->size()) return std::nullopt;
    return (*rows_)[pos_++];
  }
  VoidResult seek(quarn::base::ByteView) override { return {}; }

 private:
  const std::vector<RowEntry>* rows_;
  std::size_t pos_ = 0;
};

void BM_Merge(benchmark::State& state) {
  const std::size_t sources = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kRows = 1 << 16;
  std::vector<std::vector<RowEntry>> parts(sources);
  for (std::size_t i = 0; i < kRows; ++i) parts[i % sources].push_back(row_of(i));
  for (auto _ : state) {
    std::vector<BoxedRowEntryIterator> boxes;
    for (const auto& part : parts) boxes.push_back(std::make_unique<RowsSource>(&part));
    MergeIterator merge(std::move(boxes));
    (void)merge.init();
    while (auto row = *merge.next()) benchmark::DoNotOptimize(row);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kRows));
}
BENCHMARK(BM_Merge)->ArgName("sources")->RangeMultiplier(2)->Range(2, 32);

class AppendOperator final : public MergeOperator {
 public:
  std::expected<Bytes, MergeOperatorError> merge(quarn::base::ByteView, const std::optional<Bytes>& existing,
                                                 const Bytes& operand) const override {
    std::vector<std::uint8_t> out = existing ? existing->to_vector() : std::vector<std::uint8_t>{};
    out.insert(out.end(), operand.begin(), operand.end());
    return Bytes(std::move(out));
  }
};

void BM_OperandFold(benchmark::State& state) {
  const std::size_t operands = static_cast<std::size_t>(state.range(0));
  std::vector<RowEntry> rows;
  for (std::size_t i = 0; i < operands; ++i) {
    rows.push_back(RowEntry{Bytes::from_string("k"), ValueDeletable::merge(Bytes::from_string("x")),
                            operands + 10 - i, std::nullopt, std::nullopt});
  }
  rows.push_back(row_of(0, 1));
  rows.back().key = Bytes::from_string("k");
  const auto op = std::make_shared<AppendOperator>();
  for (auto _ : state) {
    MergeOperatorIterator it(op, std::make_unique<RowsSource>(&rows), true);
    benchmark::DoNotOptimize(it.next());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(operands));
}
BENCHMARK(BM_OperandFold)->ArgName("operands")->Arg(10)->Arg(250)->Arg(1000);

}  // namespace
