// Claimed index steps per second with a driver that stages nothing and
// answers new progress, on the in-memory and the local-directory object
// store, beside a bare transaction that reads the same three link rows and
// writes the same two (operation record and pointer) on the same engine.
// Each iteration first re-claims the operation (untimed).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "db/encoding/v1/keys/key.h"
#include "db/encoding/v1/values/index_v2/operation_record.h"
#include "db/encoding/v1/values/index_v2/record.h"
#include "db/index_v2/outbox/claimed_step.h"
#include "db/index_v2/outbox/link.h"
#include "objstore/local_store.h"
#include "objstore/memory_store.h"
#include "voreldb/batch/write_batch.h"
#include "voreldb/config/settings.h"
#include "voreldb/db/batch_write.h"
#include "voreldb/db/builder.h"
#include "voreldb/db/db_inner.h"
#include "voreldb/txn/db_transaction.h"

namespace {

using namespace quarn;
using namespace quarn::db::index_v2;
using db::QuarnDbError;
using db::encoding::v1::DataScope;
using operation::IndexOperationRecord;
namespace values = db::encoding::v1::values::index_v2;
namespace op = operation;

const DataScope kScope = DataScope::legacy_unscoped();

template <class T, class E>
T value_of(std::expected<T, E> result) {
  if (!result) std::abort();
  return std::move(*result);
}

base::Uuid uuid(std::uint8_t fill) {
  base::Uuid::ByteArray bytes;
  bytes.fill(fill);
  bytes[6] = 0x40;
  return base::Uuid(bytes);
}

op::IndexOperationProgress scan() {
  const auto cursor = value_of(op::IndexCursor::try_new(
      db::encoding::v1::Key::data(kScope, db::encoding::v1::NodePropertyKey{100})
          .to_bytes()
          .view()));
  return op::SecondaryBuildProgress{
      op::SecondaryBuildStage(op::Phase<op::SecondaryBuildPhase::Scan, op::SourceScanProgress>{
          op::SourceScanProgress{cursor, std::nullopt, {}}})};
}

class NoOpDriver final : public outbox::IndexOperationDriver {
 public:
  op::IndexOperationFamily family() const override { return op::IndexOperationFamily::Secondary; }
  std::expected<std::unique_ptr<outbox::IndexOperationStepPermit>, QuarnDbError>
  acquire_step_permit(const DataScope&, const IndexOperationRecord&,
                      std::stop_token) const override {
    return std::make_unique<outbox::EmptyStepPermit>();
  }
  std::expected<outbox::PreparedIndexOperationStep, QuarnDbError> prepare_step(
      const voreldb::Db&, const DataScope& scope, const IndexOperationRecord& operation,
      const outbox::IndexOperationStepSettings&, std::stop_token stop) const override {
    auto permit = QUARN_TRY(acquire_step_permit(scope, operation, stop));
    return outbox::PreparedIndexOperationStep::repository(family(), std::move(permit));
  }
  std::expected<outbox::IndexOperationStepResult, QuarnDbError> step(
      const voreldb::Db&, const voreldb::DbTransaction&, const DataScope&,
      const IndexOperationRecord&, const outbox::IndexOperationStepSettings&) const override {
    return outbox::IndexOperationStepResult{outbox::IndexOperationStepResult::Progress{scan()}};
  }
};

struct Fixture {
  std::optional<voreldb::Db> db;
  std::optional<std::filesystem::path> root;
  model::IndexRecordV2 index;
  IndexOperationRecord operation;

  explicit Fixture(bool local)
      : index(value_of(model::IndexRecordV2::building(
            model::IndexId(7),
            model::ValidatedSecondaryIndexDefinition::node_equality(
                value_of(model::IndexComponent::try_new("label", "L")),
                value_of(model::IndexComponent::try_new("property", "p")), false),
            1, model::PhysicalGeneration::Secondary{model::IndexGenerationId(3)},
            model::IndexOperationId(uuid(0x11))))),
        operation(value_of(IndexOperationRecord::try_new(
            model::IndexOperationId(uuid(0x11)), model::IndexId(7), index.identity(),
            model::IndexGenerationId(3), 1, 1, op::IndexOperationKind::Build,
            op::IndexOperationFamily::Secondary, scan(), 0,
            op::IndexOperationExecutionState{op::IndexOperationExecutionState::Queued{}}))) {
    std::shared_ptr<objstore::ObjectStore> store;
    if (local) {
      root = std::filesystem::temp_directory_path() /
             ("quarn-outbox-bench-" + std::to_string(::getpid()));
      std::filesystem::remove_all(*root);
      store = value_of(objstore::LocalFileSystemStore::open(*root));
    } else {
      store = objstore::InMemoryStore::create();
    }
    // A short write-ahead-log flush interval, so a commit's wait for
    // durability does not hide the work around it.
    voreldb::Settings settings;
    settings.flush_interval = voreldb::WideDuration::millis(1);
    db.emplace(value_of(voreldb::DbBuilder::create("db", store).with_settings(settings).build()));
    write(outbox::scoped_index_key(kScope, index), values::encode_index_record(index));
  }
  ~Fixture() {
    (void)db->close();
    if (root) std::filesystem::remove_all(*root);
  }

  void write(const base::Bytes& key, const base::Bytes& value) {
    voreldb::WriteBatch batch;
    if (!batch.put_with_options(key.view(), value.view())) std::abort();
    if (!db->write_with_options(std::move(batch), voreldb::WriteOptions{0, false})) std::abort();
  }

  // Claims the stored operation with a blind write of record and pointer.
  IndexOperationRecord claim(std::uint64_t sequence) {
    operation = value_of(operation.claim(uuid(0x21), sequence));
    voreldb::WriteBatch batch;
    const auto pointer = outbox::encode_pointer(
        {kScope, operation.index_id(), operation.generation(), operation.operation_revision()});
    if (!batch.put_with_options(
            outbox::scoped_operation_key(kScope, operation.operation_id()).view(),
            values::encode_operation_record(operation).view()) ||
        !batch.put_with_options(outbox::global_operation_key(operation.operation_id()).view(),
                                pointer.view())) {
      std::abort();
    }
    if (!db->write_with_options(std::move(batch), voreldb::WriteOptions{0, false})) std::abort();
    return operation;
  }
};

void BM_ClaimedStep(benchmark::State& state) {
  Fixture fixture(state.range(0) != 0);
  const NoOpDriver driver;
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto claimed = fixture.claim(++sequence);
    state.ResumeTiming();
    const auto outcome = outbox::execute_claimed_step(*fixture.db, {kScope, claimed}, driver,
                                                      outbox::kSecondaryStepSettings, 0, {});
    if (!outcome) state.SkipWithError(outcome.error().to_string().c_str());
    fixture.operation = value_of(claimed.progressed(scan()));
  }
  state.SetItemsProcessed(state.iterations());
}

// The peer: the same reads and writes in one bare transaction.
void BM_BareTransaction(benchmark::State& state) {
  Fixture fixture(state.range(0) != 0);
  std::uint64_t sequence = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto claimed = fixture.claim(++sequence);
    state.ResumeTiming();
    auto transaction = value_of(fixture.db->begin(voreldb::IsolationMode::Serializable));
    const auto op_key = outbox::scoped_operation_key(kScope, claimed.operation_id());
    const auto pointer_key = outbox::global_operation_key(claimed.operation_id());
    benchmark::DoNotOptimize(transaction->get(pointer_key.view()));
    benchmark::DoNotOptimize(transaction->get(op_key.view()));
    benchmark::DoNotOptimize(
        transaction->get(outbox::scoped_index_key(kScope, fixture.index).view()));
    const auto next = value_of(claimed.progressed(scan()));
    if (!transaction->put(op_key.view(), values::encode_operation_record(next).view()) ||
        !transaction->put(pointer_key.view(),
                          outbox::encode_pointer({kScope, next.index_id(), next.generation(),
                                                  next.operation_revision()})
                              .view())) {
      std::abort();
    }
    if (!voreldb::DbTransaction::commit(std::move(transaction)))
      state.SkipWithError("commit failed");
    fixture.operation = next;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ClaimedStep)->ArgName("local_directory")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_BareTransaction)->ArgName("local_directory")->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
