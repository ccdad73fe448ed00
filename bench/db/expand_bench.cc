// Expansion over a 1M-edge graph (100,000 nodes, ten out-edges each to
// distinct other nodes, one label) loaded by the test graph writer: 1- and
// 2-hop out() and out_e() from 1,000 start nodes, with every row still in
// memtables and again after a flush. Beside it, SQLite on a table
// edges(src, dst, id) keyed by (src, dst): the 1-hop select, the 2-hop join
// and a depth-2 recursive CTE. Before timing, the rows per start node of
// each pair of peers are compared; a mismatch aborts the program.
//
// Counters: rows/s over all start nodes, and p50/p99 of one start node's
// latency in microseconds.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "db/execution/execution_context.h"
#include "graph_writer.h"
#include "objstore/memory_store.h"
#include "runtime/thread_pool.h"
#include "voreldb/config/settings.h"
#include "voreldb/db/builder.h"
#include "voreldb/db/db_inner.h"

namespace quarn::db::execution {
namespace {

using planner::ExpandDirection;
using planner::ExpandOutput;

constexpr std::uint64_t kNodes = 100'000;
constexpr std::uint64_t kOutDegree = 10;
constexpr std::uint64_t kStarts = 1'000;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "expand bench: %s\n", what);
    std::abort();
  }
}

struct Edge {
  std::uint64_t id, source, target;
};

const std::vector<Edge>& graph_edges() {
  static const std::vector<Edge> edges = [] {
    std::mt19937_64 random(57);
    std::vector<Edge> out;
    out.reserve(kNodes * kOutDegree);
    std::uint64_t id = 1;
    for (std::uint64_t source = 1; source <= kNodes; ++source) {
      std::set<std::uint64_t> targets;
      while (targets.size() < kOutDegree) {
        const std::uint64_t target = 1 + random() % kNodes;
        if (target != source) targets.insert(target);
      }
      for (const std::uint64_t target : targets) out.push_back({id++, source, target});
    }
    return out;
  }();
  return edges;
}

std::vector<std::uint64_t> start_nodes() {
  std::vector<std::uint64_t> starts;
  for (std::uint64_t i = 0; i < kStarts; ++i) starts.push_back(1 + i * (kNodes / kStarts));
  return starts;
}

// The graph in a writer whose memtable holds everything until `flush`.
struct Store {
  Store() {
    voreldb::Settings settings;
    settings.l0_sst_size_bytes = std::uint64_t{8} << 30;
    settings.max_unflushed_bytes = std::uint64_t{16} << 30;
    settings.compactor_options.reset();
    auto opened = voreldb::DbBuilder::create("db", objstore::InMemoryStore::create())
                      .with_settings(settings)
                      .build();
    check(opened.has_value(), "database did not open");
    db.emplace(std::move(*opened));
    {
      testing::GraphWriter graph;
      for (std::uint64_t node = 1; node <= kNodes; ++node) graph.node(node, "n");
      for (const Edge& e : graph_edges()) graph.edge(e.id, e.source, e.target, "link");
      const auto rows = graph.rows();
      constexpr std::size_t kPerBatch = 50'000;
      for (std::size_t at = 0; at < rows.size(); at += kPerBatch) {
        voreldb::WriteBatch batch;
        for (std::size_t i = at; i < std::min(rows.size(), at + kPerBatch); ++i) {
          check(batch.put_with_options(rows[i].first.view(), rows[i].second.view()).has_value(), "put refused");
        }
        check(db->write_with_options(std::move(batch), voreldb::WriteOptions{0, false}).has_value(), "write failed");
      }
    }
    host.emplace(ExecutionHost::writer(*db, std::make_shared<runtime::ThreadPool>("quarn-expand-bench", 2),
                                       std::make_shared<base::SystemClock>(),
                                       [](std::string_view) { return std::optional<std::string>(); }));
  }
  ~Store() {
    host.reset();
    (void)db->close();
  }
  void flush() {
    if (!flushed) check(db->inner()->request_batch_writer_flush(true).has_value(), "flush failed");
    flushed = true;
  }

  std::optional<voreldb::Db> db;
  std::optional<ExecutionHost> host;
  bool flushed = false;
};

Store& store() {
  static Store s;
  return s;
}

// Rows of a 1- or 2-hop expansion from one node; 2 hops are out() then
// out() or out_e().
std::uint64_t expand_rows(const ExecutionContext& context, std::uint64_t start, int hops, ExpandOutput last) {
  ExecutionValue value = ExecutionValue::stream({ExecutionRow::current(ElementRef::node(start))});
  for (int hop = 1; hop <= hops; ++hop) {
    const planner::ExpandPlan plan{ExpandDirection::Out, hop == hops ? last : ExpandOutput::Nodes,
                                   planner::ExpandLabelPlan::any()};
    auto next = context.expand(std::move(value), plan);
    check(next.has_value(), "expand failed");
    value = std::move(*next);
  }
  return value.as_stream().size();
}

struct Sqlite {
  Sqlite() {
    check(sqlite3_open(":memory:", &db) == SQLITE_OK, "sqlite open");
    exec("CREATE TABLE edges(src INTEGER NOT NULL, dst INTEGER NOT NULL, id INTEGER NOT NULL, "
         "PRIMARY KEY (src, dst)) WITHOUT ROWID");
    exec("BEGIN");
    sqlite3_stmt* insert = prepare("INSERT INTO edges VALUES (?, ?, ?)");
    for (const Edge& e : graph_edges()) {
      sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(e.source));
      sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(e.target));
      sqlite3_bind_int64(insert, 3, static_cast<sqlite3_int64>(e.id));
      check(sqlite3_step(insert) == SQLITE_DONE, "sqlite insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
    queries[0] = prepare("SELECT dst FROM edges WHERE src = ?");
    queries[1] = prepare("SELECT e2.dst FROM edges e1 JOIN edges e2 ON e2.src = e1.dst WHERE e1.src = ?");
    queries[2] = prepare(
        "WITH RECURSIVE walk(node, depth) AS (SELECT ?, 0 UNION ALL SELECT e.dst, walk.depth + 1 "
        "FROM walk JOIN edges e ON e.src = walk.node WHERE walk.depth < 2) "
        "SELECT node FROM walk WHERE depth = 2");
  }
  ~Sqlite() {
    for (sqlite3_stmt* q : queries) sqlite3_finalize(q);
    sqlite3_close(db);
  }
  void exec(const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK, sql);
    return statement;
  }
  // Rows of query `which` (0: 1-hop, 1: 2-hop join, 2: depth-2 CTE).
  std::uint64_t rows(int which, std::uint64_t start) {
    sqlite3_stmt* q = queries[which];
    sqlite3_bind_int64(q, 1, static_cast<sqlite3_int64>(start));
    std::uint64_t count = 0;
    int step;
    while ((step = sqlite3_step(q)) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int64(q, 0));
      ++count;
    }
    check(step == SQLITE_DONE, "sqlite step");
    sqlite3_reset(q);
    return count;
  }

  sqlite3* db = nullptr;
  sqlite3_stmt* queries[3] = {};
};

Sqlite& sqlite() {
  static Sqlite s;
  return s;
}

// Every start node gives the same row counts in both peers.
void check_counts_once() {
  static const bool checked = [] {
    ExecutionContext context(*store().host, encoding::v1::DataScope::legacy_unscoped(), {});
    check(context.acquire_request_read_view().has_value(), "read view");
    for (const std::uint64_t start : start_nodes()) {
      const std::uint64_t one = expand_rows(context, start, 1, ExpandOutput::Nodes);
      const std::uint64_t two = expand_rows(context, start, 2, ExpandOutput::Nodes);
      check(one == sqlite().rows(0, start), "1-hop counts differ");
      check(one == expand_rows(context, start, 1, ExpandOutput::Edges), "1-hop out_e counts differ");
      check(two == sqlite().rows(1, start), "2-hop join counts differ");
      check(two == sqlite().rows(2, start), "2-hop CTE counts differ");
      check(two == expand_rows(context, start, 2, ExpandOutput::Edges), "2-hop out_e counts differ");
    }
    return true;
  }();
  (void)checked;
}

// Runs `one` for every start node per iteration and reports rows/s and the
// per-start-node latency percentiles.
template <class One>
void run_starts(benchmark::State& state, One&& one) {
  std::vector<double> micros;
  std::uint64_t rows = 0;
  const auto starts = start_nodes();
  for (auto _ : state) {
    for (const std::uint64_t start : starts) {
      const auto began = std::chrono::steady_clock::now();
      rows += one(start);
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count());
    }
  }
  std::sort(micros.begin(), micros.end());
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void BM_Expand(benchmark::State& state) {
  check_counts_once();
  const bool flushed = state.range(0) != 0;
  const int hops = static_cast<int>(state.range(1));
  const ExpandOutput last = state.range(2) != 0 ? ExpandOutput::Edges : ExpandOutput::Nodes;
  if (flushed) store().flush();
  check(store().flushed == flushed, "memtable runs must come before the flush");
  ExecutionContext context(*store().host, encoding::v1::DataScope::legacy_unscoped(), {});
  check(context.acquire_request_read_view().has_value(), "read view");
  run_starts(state, [&](std::uint64_t start) { return expand_rows(context, start, hops, last); });
}
// Arguments: flushed, hops, out_e. Memtable runs are registered first.
BENCHMARK(BM_Expand)
    ->ArgNames({"flushed", "hops", "out_e"})
    ->Args({0, 1, 0})
    ->Args({0, 1, 1})
    ->Args({0, 2, 0})
    ->Args({0, 2, 1})
    ->Args({1, 1, 0})
    ->Args({1, 1, 1})
    ->Args({1, 2, 0})
    ->Args({1, 2, 1})
    ->Unit(benchmark::kMillisecond);

void BM_Sqlite(benchmark::State& state) {
  check_counts_once();
  const int which = static_cast<int>(state.range(0));
  run_starts(state, [&](std::uint64_t start) { return sqlite().rows(which, start); });
}
// 0: 1-hop select, 1: 2-hop join, 2: depth-2 recursive CTE.
BENCHMARK(BM_Sqlite)->ArgName("query")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarn::db::execution
