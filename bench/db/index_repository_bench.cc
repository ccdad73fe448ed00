// The index repository's reads over a real storage engine on the in-memory
// object store: the scope catalog load of 1,000 records (one in ten active)
// on the writer and on a snapshot, and the revalidation of 100 handles in
// one transaction.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/encoding/v1/values/index_v2/record.h"
#include "db/index_v2/catalog/active_handle.h"
#include "db/index_v2/repository/record_reads.h"
#include "objstore/memory_store.h"
#include "voreldb/batch/write_batch.h"
#include "voreldb/db/batch_write.h"
#include "voreldb/db/builder.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/txn/db_snapshot.h"
#include "voreldb/txn/db_transaction.h"

namespace {

using namespace quarn;
using namespace quarn::db::index_v2;
using db::encoding::v1::DataScope;

const DataScope kScope = DataScope::tenant({1, 2});

model::IndexRecordV2 record(std::size_t i, bool active) {
  auto label = model::IndexComponent::try_new("label", "Label" + std::to_string(i));
  auto property = model::IndexComponent::try_new("property", "name");
  if (!label || !property) std::abort();
  const model::ValidatedDynamicIndexDefinition definition =
      model::ValidatedSecondaryIndexDefinition::node_equality(*label, *property, false);
  const model::PhysicalGeneration physical = model::PhysicalGeneration::Secondary{model::IndexGenerationId(1)};
  base::Uuid::ByteArray bytes;
  bytes.fill(0x11);
  const model::IndexOperationId operation(base::Uuid{bytes});
  model::IndexState state = active ? model::IndexState(model::IndexState::Active{operation, physical})
                                   : model::IndexState(model::IndexState::Building{operation, physical});
  auto built = model::IndexRecordV2::try_new(model::IndexId(i + 1), definition.identity(), definition, 1, state);
  if (!built) std::abort();
  return *built;
}

// A store holding `count` records of one tenant, one in `active_every`
// active; the active records are returned.
struct Store {
  std::optional<voreldb::Db> db;
  std::vector<model::IndexRecordV2> active;

  Store(std::size_t count, std::size_t active_every) {
    auto opened = voreldb::DbBuilder::create("db", objstore::InMemoryStore::create()).build();
    if (!opened) std::abort();
    db.emplace(std::move(*opened));
    voreldb::WriteBatch batch;
    for (std::size_t i = 0; i < count; ++i) {
      const auto r = record(i, i % active_every == 0);
      if (i % active_every == 0) active.push_back(r);
      const auto key = repository::index_record_key(kScope, r.identity());
      if (!batch.put_with_options(key.view(), db::encoding::v1::values::index_v2::encode_index_record(r).view())) {
        std::abort();
      }
    }
    if (!db->write_with_options(std::move(batch), voreldb::WriteOptions{0, false})) std::abort();
  }
  ~Store() { (void)db->close(); }
};

// The catalog load over the writer itself or over a snapshot of it.
template <bool kSnapshot>
void BM_LoadScopeCatalog(benchmark::State& state) {
  Store store(1000, 10);
  auto snapshot = store.db->snapshot();
  if (!snapshot) std::abort();
  for (auto _ : state) {
    auto loaded = kSnapshot ? repository::load_scope_catalog(**snapshot, kScope, {})
                            : repository::load_scope_catalog(*store.db, kScope, {});
    if (!loaded || loaded->handle_count() != 100) std::abort();
    benchmark::DoNotOptimize(loaded);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LoadScopeCatalog<false>)->Name("BM_LoadScopeCatalog/writer");
BENCHMARK(BM_LoadScopeCatalog<true>)->Name("BM_LoadScopeCatalog/snapshot");

void BM_Revalidate100HandlesInOneTransaction(benchmark::State& state) {
  Store store(1000, 10);
  std::vector<catalog::ActiveIndexHandle> handles;
  for (const auto& r : store.active) handles.push_back(*catalog::ActiveIndexHandle::try_from_record(kScope, r));
  for (auto _ : state) {
    auto txn = store.db->begin(voreldb::IsolationMode::Snapshot);
    if (!txn) std::abort();
    for (const auto& handle : handles) {
      if (!repository::revalidate_active_handle(**txn, handle)) std::abort();
    }
    voreldb::DbTransaction::rollback(std::move(*txn));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(handles.size()));
}
BENCHMARK(BM_Revalidate100HandlesInOneTransaction);

}  // namespace
