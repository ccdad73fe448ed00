// Random bytes in the adjacency, edge pair, label-neighbour, edge-label,
// endpoints and property rows of a tiny graph, then expansion in every
// direction and output, a filter over stored and endpoint properties, and
// endpoint lookups. Every outcome is a value or an error, never a crash.
//
// Input: repeated [kind, a, b, length, value bytes...]; ids are small so
// rows meet the reads. The rows go into an open write scope that is dropped
// after the input, so inputs never see each other's rows.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "db/encoding/v1/keys/key.h"
#include "db/execution/execution_context.h"
#include "db/execution/execution_host.h"
#include "db/search/edge_rows.h"
#include "objstore/memory_store.h"
#include "runtime/thread_pool.h"
#include "voreldb/db/builder.h"
#include "voreldb/db/db_inner.h"

using namespace quarn;
using namespace quarn::db::execution;
namespace v1 = quarn::db::encoding::v1;

namespace {

constexpr std::uint64_t kIds = 6;
const char* const kLabels[] = {"a", "b"};

struct Store {
  Store() {
    auto opened = voreldb::DbBuilder::create("db", objstore::InMemoryStore::create()).build();
    if (!opened) std::abort();
    db.emplace(std::move(*opened));
    host.emplace(ExecutionHost::writer(*db, std::make_shared<runtime::ThreadPool>("fuzz-expand", 1),
                                       std::make_shared<base::ManualClock>(),
                                       [](std::string_view) { return std::optional<std::string>(); }));
  }
  std::optional<voreldb::Db> db;
  std::optional<ExecutionHost> host;
};

v1::DataKeyKind row_kind(std::uint8_t kind, std::uint64_t a, std::uint64_t b) {
  switch (kind % 8) {
    case 0:
      return v1::AdjacencyKey{a};
    case 1:
      return v1::EdgePairIndexKey{a, b};
    case 2:
      return v1::IndexKey(v1::EdgeLabelNeighborKey{v1::EdgeDirection::Out, a,
                                                   quarn::db::search::edge_label_hash(kLabels[b % 2])});
    case 3:
      return v1::IndexKey(v1::EdgeLabelNeighborKey{v1::EdgeDirection::In, a,
                                                   quarn::db::search::edge_label_hash(kLabels[b % 2])});
    case 4:
      return v1::IndexKey(v1::EdgeLabelKey{quarn::db::search::edge_label_hash(kLabels[b % 2])});
    case 5:
      return v1::EdgeEndpointsKey{a};
    case 6:
      return v1::NodePropertyKey{a};
    default:
      return v1::EdgePropertyByIdKey{a};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Store store;
  ExecutionContext context(*store.host, v1::DataScope::legacy_unscoped(), {});
  if (!context.enable_request_write_scope()) std::abort();
  const auto& tx = *context.request_write_scope->tx;

  std::size_t at = 0;
  while (at + 4 <= size) {
    const std::uint8_t kind = data[at];
    const std::uint64_t a = data[at + 1] % kIds;
    const std::uint64_t b = data[at + 2] % kIds;
    const std::size_t length = std::min<std::size_t>(data[at + 3], size - at - 4);
    at += 4;
    const base::Bytes key = context.storage_key(row_kind(kind, a, b));
    if (!tx.put(key.view(), base::ByteView(data + at, length))) std::abort();
    at += length;
  }

  using planner::ExpandDirection;
  using planner::ExpandOutput;
  std::vector<ExecutionRow> rows;
  for (std::uint64_t id = 0; id < kIds; ++id) {
    rows.push_back(ExecutionRow::current(ElementRef::node(id)));
    rows.push_back(ExecutionRow::current(ElementRef::edge(id)));
    (void)context.get_edge_endpoints(id);
    (void)context.row_property(ExecutionRow::current(ElementRef::edge(id)), "$from.name");
  }
  for (const auto direction : {ExpandDirection::Out, ExpandDirection::In, ExpandDirection::Both}) {
    for (const auto output : {ExpandOutput::Nodes, ExpandOutput::Edges}) {
      for (const char* label : {"", "a"}) {
        const planner::ExpandPlan plan{
            direction, output,
            *label == '\0' ? planner::ExpandLabelPlan::any()
                           : planner::ExpandLabelPlan::label(planner::NonEmptyString::from_static(label))};
        auto expanded = context.expand(ExecutionValue::stream(rows), plan);
        if (!expanded) continue;
        using P = ast::Predicate;
        using E = ast::Expr;
        (void)context.filter(P::Gt{E::property("age"), E::constant(ast::PropertyValue::i64(30))}, *expanded);
        (void)context.filter(P::Eq{E::property("$to"), E::constant(ast::PropertyValue::i64(1))},
                             std::move(*expanded));
      }
    }
  }
  context.abort_request_write_scope();
  return 0;
}
