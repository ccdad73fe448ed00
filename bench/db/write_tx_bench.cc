// Write transactions of the interpreter over a real storage engine on the
// in-memory object store: begin and commit of an empty transaction and of
// one that writes 1,000 node rows (with the default index services, whose
// begin scans the scope's index records), beside the same writes through a
// bare storage transaction; and the overhead of one index read batch under a
// request lease against a plain pool job.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "db/encoding/v1/keys/key.h"
#include "db/execution/execution_context.h"
#include "objstore/memory_store.h"
#include "runtime/oneshot.h"
#include "runtime/thread_pool.h"
#include "voreldb/db/builder.h"

namespace quarn::db::execution {
namespace {

using encoding::v1::DataScope;

void check(bool ok) {
  if (!ok) std::abort();
}

struct Fixture {
  Fixture() {
    auto opened = voreldb::DbBuilder::create("db", objstore::InMemoryStore::create()).build();
    check(opened.has_value());
    db.emplace(std::move(*opened));
    host.emplace(ExecutionHost::writer(*db, std::make_shared<runtime::ThreadPool>("quarn-tx-bench", 2),
                                       std::make_shared<base::SystemClock>(),
                                       [](std::string_view) { return std::optional<std::string>(); }));
  }
  ~Fixture() {
    host.reset();
    (void)db->close();
  }
  std::optional<voreldb::Db> db;
  std::optional<ExecutionHost> host;
};

void write_rows(voreldb::DbTransaction& tx, std::int64_t rows) {
  for (std::int64_t i = 1; i <= rows; ++i) {
    const auto key = encoding::v1::Key::data(DataScope::legacy_unscoped(),
                                             encoding::v1::NodePropertyKey{static_cast<std::uint64_t>(i)});
    check(tx.put(key.to_bytes().view(), base::as_bytes("v")).has_value());
  }
}

void BM_WriteTxBeginCommit(benchmark::State& state) {
  Fixture fixture;
  ExecutionContext context(*fixture.host, DataScope::legacy_unscoped(), planner::ParamBindings{});
  for (auto _ : state) {
    auto began = context.begin_write_tx();
    check(began.has_value());
    write_rows(*began->tx, state.range(0));
    check(context.commit_write_tx(std::move(began->index_context), std::move(began->tx), {}).has_value());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteTxBeginCommit)->Arg(0)->Arg(1000);

// The peer: the same writes in a bare serializable storage transaction.
void BM_StorageTxBeginCommit(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    auto tx = fixture.db->begin(voreldb::IsolationMode::Serializable);
    check(tx.has_value());
    write_rows(**tx, state.range(0));
    check(voreldb::DbTransaction::commit(std::move(*tx)).has_value());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StorageTxBeginCommit)->Arg(0)->Arg(1000);

// A coordinator that grants everything, so the batch cost is the lease
// set's own.
class GrantingCoordinator : public IndexLeaseCoordinator {
 public:
  std::expected<index_v2::worker::IndexReaderLease, index_v2::worker::IndexLeaseError> acquire(
      const LeaseGenerationKey& key, const index_v2::worker::LeaseCredentials& credentials) override {
    return index_v2::worker::IndexReaderLease{key, credentials, base::Uuid(), 1, base::Uuid()};
  }
  std::expected<void, index_v2::worker::IndexLeaseError> register_generation(const LeaseGenerationKey&) override {
    return {};
  }
  std::expected<base::Instant, index_v2::worker::IndexLeaseError> renew(
      const index_v2::worker::IndexReaderLease&) override {
    return base::Instant::max();
  }
  std::expected<index_v2::worker::DrainFence, index_v2::worker::IndexLeaseError> begin_drain(
      const LeaseGenerationKey& key, const std::optional<index_v2::worker::DrainFence>&) override {
    return index_v2::worker::DrainFence{key, 1};
  }
  std::expected<bool, index_v2::worker::IndexLeaseError> check_drained(const index_v2::worker::DrainFence&) override {
    return true;
  }
  std::expected<void, index_v2::worker::IndexLeaseError> finish_drain(const index_v2::worker::DrainFence&) override {
    return {};
  }
  std::expected<void, index_v2::worker::IndexLeaseError> validate_for(const index_v2::worker::IndexReaderLease&,
                                                                      base::Duration) override {
    return {};
  }
  std::expected<void, index_v2::worker::IndexLeaseError> release(const index_v2::worker::IndexReaderLease&) override {
    return {};
  }
};

void BM_LeasedIndexReadBatch(benchmark::State& state) {
  base::SystemClock clock;
  runtime::ThreadPool pool("quarn-lease-bench", 2);
  RequestIndexReadLeases leases;
  auto coordinator = std::make_shared<GrantingCoordinator>();
  const LeaseGenerationKey key{DataScope::legacy_unscoped(), index_v2::model::IndexId(7),
                               index_v2::model::IndexGenerationId(3)};
  // The handle only gives the key and the family.
  const auto definition = index_v2::model::ValidatedSecondaryIndexDefinition::node_equality(
      *index_v2::model::IndexComponent::try_new("label", "L"), *index_v2::model::IndexComponent::try_new("property", "p"),
      false);
  const index_v2::catalog::ActiveIndexHandle handle(index_v2::catalog::ActiveIndexHandle::Secondary{
      {DataScope::legacy_unscoped(), definition.identity(), key.index_id, key.generation, 1}, definition});
  check(leases.acquire(coordinator, {}, clock, handle, [] { return std::expected<void, QuarnDbError>(); }).has_value());
  for (auto _ : state) {
    auto result = leases.run_batch<int>(key, clock, pool, [] { return std::expected<int, QuarnDbError>(1); });
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_LeasedIndexReadBatch);

// The peer: the same read as a bare pool job waited for through a channel.
void BM_PlainPoolRead(benchmark::State& state) {
  runtime::ThreadPool pool("quarn-lease-bench", 2);
  for (auto _ : state) {
    auto [sender, receiver] = runtime::oneshot<int>();
    (void)pool.submit([sender = std::move(sender)]() mutable { (void)std::move(sender).send(1); });
    auto result = receiver.recv();
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_PlainPoolRead);

}  // namespace
}  // namespace quarn::db::execution
