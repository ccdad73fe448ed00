// Write transactions of the interpreter: begin under the scope gate, commit
// with its after-commit work, the request write scope hand-over and the
// index statement step, over a real storage engine with fake index
// services.
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "base/program_fault.h"
#include "base/try.h"
#include "db/encoding/v1/values/index_v2/record.h"
#include "db/execution/execution_context.h"
#include "db/execution/interpreter.h"
#include "db/index_v2/repository/record_reads.h"
#include "fake_lease_coordinator.h"
#include "index_v2/record_fixtures.h"
#include "planner/exec/hand_built.h"
#include "support/error_of.h"
#include "test_host.h"

namespace quarn::db::execution {
namespace {

using encoding::v1::DataScope;
using encoding::v1::TenantId;
using index_v2::catalog::ActiveIndexHandle;
using planner::ExecOp;
using planner::ExecStep;
using planner::ExecStepInput;
using planner::NonEmptyString;
using planner::PlanMode;
using testing::TestHost;
using testing::TestReaderHost;
using testing_support::error_of;

using Mutation = planner::MutationPlan<ExecStepInput>;

NonEmptyString name(std::string_view text) { return NonEmptyString::from_static(text); }

// ---- Fake index services ----

// Records what happened to the pending vector commits.
struct Events {
  std::vector<std::string> list;
};

class FakePendingCommit : public VectorCachePendingCommit {
 public:
  FakePendingCommit(std::shared_ptr<Events> events, std::string identity)
      : events_(std::move(events)), identity_(std::move(identity)) {}
  ~FakePendingCommit() override {
    if (!evicted_) events_->list.push_back("released " + identity_);
  }
  void evict_after_commit(std::uint64_t) override {
    evicted_ = true;
    events_->list.push_back("evicted " + identity_ + " with sequence");
  }
  void evict_after_proven_commit_without_sequence() override {
    evicted_ = true;
    events_->list.push_back("evicted " + identity_ + " without sequence");
  }

 private:
  std::shared_ptr<Events> events_;
  std::string identity_;
  bool evicted_ = false;
};

class FakeIndexServices : public DefaultIndexServices {
 public:
  std::expected<void, QuarnDbError> refresh_runtime_catalog(const ExecutionHost& host,
                                                            const DataScope& scope) override {
    auto permit = host.index_scope_gates().catalog_refresh_permit(scope);
    ++refreshes;
    if (refresh_error) return std::unexpected(*refresh_error);
    return {};
  }
  std::vector<ActiveIndexHandle> active_index_handles_loaded(const DataScope&) override { return handles; }
  std::shared_ptr<IndexLeaseCoordinator> lease_coordinator() override { return coordinator; }
  std::expected<void, QuarnDbError> revalidate_active_handle_row(const voreldb::Db& store,
                                                                 const ActiveIndexHandle& handle) override {
    ++row_revalidations;
    return DefaultIndexServices::revalidate_active_handle_row(store, handle);
  }
  std::unique_ptr<VectorCachePendingCommit> prepare_vector_cache_commit(
      const VectorCacheWriteSet::Entry& entry) override {
    if (entry.rows.empty()) return nullptr;
    return std::make_unique<FakePendingCommit>(events, entry.identity);
  }
  std::expected<ActiveTextResolution, QuarnDbError> resolve_active_text_transaction_outbox(
      const voreldb::Db&, ActiveTextTransactionOutbox outbox,
      const std::expected<void, QuarnDbError>& graph_commit) override {
    events->list.push_back(graph_commit ? "resolved after success" : "resolved after " + graph_commit.error().to_string());
    EXPECT_FALSE(outbox.empty());
    return resolution;
  }
  std::expected<std::optional<TextIndexManifest>, QuarnDbError> load_manifest_scoped(
      const voreldb::Db&, const DataScope&, const std::string& index) override {
    events->list.push_back("manifest " + index);
    if (auto found = manifests.find(index); found != manifests.end()) return found->second;
    return std::nullopt;
  }
  std::expected<void, QuarnDbError> compact_manifest_merge_only_scoped(const voreldb::Db&, const DataScope&,
                                                                       const std::string& index,
                                                                       const TextIndexManifest&) override {
    events->list.push_back("compact " + index);
    if (auto found = compaction_errors.find(index); found != compaction_errors.end()) {
      return std::unexpected(found->second);
    }
    return {};
  }
  std::expected<ExecutionValue, QuarnDbError> execute_index_ddl(ExecutionContext& context, const planner::IndexDdlPlan&,
                                                                ExecutionValue) override {
    events->list.push_back(context.request_write_scope ? "ddl with scope" : "ddl without scope");
    if (ddl_error) return std::unexpected(*ddl_error);
    return ExecutionValue::count(1);
  }

  std::shared_ptr<Events> events = std::make_shared<Events>();
  int refreshes = 0;
  int row_revalidations = 0;
  std::optional<QuarnDbError> refresh_error;
  std::vector<ActiveIndexHandle> handles;
  std::expected<ActiveTextResolution, QuarnDbError> resolution =
      ActiveTextResolution{ActiveTextResolution::Committed{false}};
  std::map<std::string, std::expected<std::optional<TextIndexManifest>, QuarnDbError>> manifests;
  std::map<std::string, QuarnDbError> compaction_errors;
  std::optional<QuarnDbError> ddl_error;
  std::shared_ptr<IndexLeaseCoordinator> coordinator;
  // The handle a mutation labelled "lease" reads under a lease.
  std::optional<ActiveIndexHandle> leased;
};

// The test mutation: an AddNode labelled "n<id>" writes node <id>'s row in
// its write scope; the label "fail" takes the scope and fails.
std::expected<ExecutionValue, QuarnDbError> write_one_row(ExecutionContext& context, const Mutation& plan,
                                                          ExecutionValue) {
  const auto& add = std::get<Mutation::AddNode>(plan.form());
  if (add.label.view() == "lease") {
    const auto& services = static_cast<FakeIndexServices&>(context.host().index_services());
    QUARN_TRY(context.acquire_index_read_lease(*services.leased));
    return ExecutionValue::count(0);
  }
  MutationWriteScope scope = QUARN_TRY(context.take_or_begin_write_scope());
  if (add.label.view() == "fail") return std::unexpected(QuarnDbError::query("mutation failed"));
  const std::uint64_t id = std::stoull(add.label.value().substr(1));
  const base::Bytes key = TestHost::node_key(context.scope(), id);
  if (auto put = scope.tx->put(key.view(), base::as_bytes("v")); !put) {
    return std::unexpected(QuarnDbError(std::move(put).error()));
  }
  QUARN_TRY(context.finish_write_scope(std::move(scope)));
  return ExecutionValue::count(1);
}

Mutation add_node(std::string_view label) {
  return Mutation::AddNode{planner::MutationInput<ExecStepInput>::Source{}, NonEmptyString::from_static(label),
                           *planner::PropertyAssignments::try_from_vec({})};
}

ExecStep step(std::uint64_t id, ExecOp op, std::initializer_list<std::uint64_t> dependencies = {}) {
  return planner::hand_built_step(id, std::move(op), dependencies);
}
ExecStep mutation_step(std::uint64_t id, std::string_view label, std::initializer_list<std::uint64_t> dependencies = {}) {
  return step(id, ExecOp::Mutation{add_node(label)}, dependencies);
}
ExecStep ddl_step(std::uint64_t id, std::initializer_list<std::uint64_t> dependencies = {}) {
  auto operation = planner::IndexOperationId::create("00000000-0000-4000-8000-000000000001");
  EXPECT_TRUE(operation.has_value());
  return step(id, ExecOp::IndexDdl{planner::IndexDdlPlan::GetOperation{*operation}}, dependencies);
}
ExecStep read_node_step(std::uint64_t id, std::uint64_t node, std::initializer_list<std::uint64_t> dependencies) {
  ExecStep built = step(
      id, ExecOp::KvRead{planner::KvReadPlan::Get{planner::KvKey::from_id(planner::ElementKeyspace::NodeProperty, node)}},
      dependencies);
  built.output_variable = name("r");
  return built;
}

planner::ExecutablePlan write_plan(std::vector<ExecStep> steps, std::uint64_t root, bool returns_r = false) {
  planner::ReturnPlan return_plan;
  if (returns_r) {
    return_plan = *planner::ReturnVariables::create(*planner::AtLeast<NonEmptyString, 1>::try_from_vec({name("r")}));
  }
  auto plan = planner::ExecutablePlan::create(PlanMode::Write, std::move(return_plan), std::move(steps),
                                              planner::exec_step_id(root), planner::PlanningTrace{},
                                              planner::PlanningStats{});
  if (!plan) throw std::runtime_error("invalid hand-built plan");
  return std::move(*plan);
}

class WriteTxTest : public ::testing::Test {
 protected:
  WriteTxTest() {
    host_.set_index_services(services_);
    host_.set_mutation_executor(write_one_row);
  }

  ExecutionContext context(DataScope scope = DataScope::legacy_unscoped()) {
    return ExecutionContext(host_.host(), scope, planner::ParamBindings{});
  }
  std::expected<ExecutionResult, QuarnDbError> run(const planner::ExecutablePlan& plan) {
    return Interpreter::new_scoped(host_.host(), planner::ParamBindings{}, DataScope::legacy_unscoped())
        .execute(plan);
  }
  // The sequence number of the last commit.
  std::uint64_t last_sequence() {
    auto tx = host_.db().begin(voreldb::IsolationMode::Snapshot);
    EXPECT_TRUE(tx.has_value());
    return (*tx)->started_seq();
  }
  bool stored(std::uint64_t node, const DataScope& scope = DataScope::legacy_unscoped()) {
    auto value = host_.db().get(TestHost::node_key(scope, node).view());
    EXPECT_TRUE(value.has_value());
    return value->has_value();
  }
  std::size_t gate_holders(const DataScope& scope = DataScope::legacy_unscoped()) {
    return host_.host().index_scope_gates().gate(scope)->shared_holders();
  }
  std::vector<std::string>& events() { return services_->events->list; }

  TestHost host_;
  std::shared_ptr<FakeIndexServices> services_ = std::make_shared<FakeIndexServices>();
};

// ---- Request write scope ----

TEST_F(WriteTxTest, MutationStepsOfOneRequestMakeOneCommit) {
  const std::uint64_t before = last_sequence();
  // The read between the two mutations sees the first one's write.
  auto result = run(write_plan({mutation_step(1, "n7"), read_node_step(2, 7, {1}), mutation_step(3, "n8", {2})}, 3,
                               /*returns_r=*/true));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(last_sequence(), before + 1);
  EXPECT_TRUE(stored(7));
  EXPECT_TRUE(stored(8));
  ASSERT_TRUE(result->returns.contains(name("r")));
  EXPECT_EQ(value_size(result->returns.at(name("r"))), 1u);
  EXPECT_EQ(gate_holders(), 0u);
}

TEST_F(WriteTxTest, FailingStepOrMissingReturnLeavesNothingStored) {
  struct Case {
    std::string_view name;
    planner::ExecutablePlan plan;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"second mutation fails", write_plan({mutation_step(1, "n7"), mutation_step(2, "fail", {1})}, 2),
       "Query error: mutation failed"},
      // The return names are checked before the commit.
      {"return name unbound", write_plan({mutation_step(1, "n7")}, 1, /*returns_r=*/true),
       "Query error: return variable `r` is not bound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = last_sequence();
    auto result = run(c.plan);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.error);
    EXPECT_EQ(last_sequence(), before);
    EXPECT_FALSE(stored(7));
    EXPECT_EQ(gate_holders(), 0u);
  }
}

TEST_F(WriteTxTest, WithoutRequestScopeEachStepCommitsOnItsOwn) {
  ExecutionContext ctx = context();
  const std::uint64_t before = last_sequence();
  ASSERT_TRUE(ctx.execute_op(ExecOp::Mutation{add_node("n1")}, ExecutionValue::count(0)));
  EXPECT_EQ(last_sequence(), before + 1);
  ASSERT_TRUE(ctx.execute_op(ExecOp::Mutation{add_node("n2")}, ExecutionValue::count(0)));
  EXPECT_EQ(last_sequence(), before + 2);
  // A later failure does not undo them.
  EXPECT_FALSE(ctx.execute_op(ExecOp::Mutation{add_node("fail")}, ExecutionValue::count(0)));
  EXPECT_TRUE(stored(1));
  EXPECT_TRUE(stored(2));
  EXPECT_FALSE(ctx.request_write_scope);
  EXPECT_EQ(gate_holders(), 0u);
}

TEST_F(WriteTxTest, ProtocolBreaksAreProgramFaults) {
  ExecutionContext ctx = context();
  ASSERT_TRUE(ctx.enable_request_write_scope());
  EXPECT_THROW((void)ctx.enable_request_write_scope(), base::ProgramFault);

  // A taken scope returned while the slot is filled again.
  auto taken = ctx.take_or_begin_write_scope();
  ASSERT_TRUE(taken && taken->taken_from_request);
  ASSERT_TRUE(ctx.enable_request_write_scope());
  EXPECT_THROW((void)ctx.finish_write_scope(std::move(*taken)), base::ProgramFault);
}

TEST_F(WriteTxTest, CommitAndAbortOfAnEmptySlotDoNothing) {
  ExecutionContext ctx = context();
  const std::uint64_t before = last_sequence();
  EXPECT_TRUE(ctx.commit_request_write_scope());
  ctx.abort_request_write_scope();
  EXPECT_EQ(last_sequence(), before);

  ASSERT_TRUE(ctx.enable_request_write_scope());
  EXPECT_EQ(gate_holders(), 1u);
  ctx.abort_request_write_scope();
  EXPECT_FALSE(ctx.request_write_scope);
  EXPECT_EQ(gate_holders(), 0u);
}

// A write request checks its leases before its commit and releases them
// after it: a failed check leaves nothing stored.
TEST_F(WriteTxTest, LeasesAreCheckedBeforeTheCommitAndReleasedAfter) {
  const auto record = index_v2::model::testing::active_record(index_v2::model::testing::secondary_definition());
  host_.write({{index_v2::repository::index_record_key(DataScope::legacy_unscoped(), record.identity()),
                encoding::v1::values::index_v2::encode_index_record(record)}});
  services_->leased = *ActiveIndexHandle::try_from_record(DataScope::legacy_unscoped(), record);
  struct Case {
    std::string_view name;
    std::optional<std::string> validate_error;
    std::string_view node;
    std::uint64_t id;
    bool stored;
  };
  for (const Case& c : std::vector<Case>{{"lease still valid", std::nullopt, "n7", 7, true},
                                          {"lease lapsed", "index reader lease is not current", "n8", 8, false}}) {
    SCOPED_TRACE(c.name);
    auto coordinator = std::make_shared<testing::FakeCoordinator>(host_.clock());
    coordinator->validate_error = c.validate_error;
    services_->coordinator = coordinator;
    auto result = run(write_plan({mutation_step(1, "lease"), mutation_step(2, c.node, {1})}, 2));
    EXPECT_EQ(result.has_value(), c.stored);
    if (!result) {
      EXPECT_EQ(result.error().to_string(),
                "Index lifecycle unavailable for secondary: reader coordination is not installed or unavailable");
    }
    EXPECT_EQ(stored(c.id), c.stored);
    EXPECT_EQ(coordinator->acquires, 1u);
    EXPECT_EQ(coordinator->releases, 1);
    EXPECT_EQ(gate_holders(), 0u);
  }
}

// ---- Index statement step ----

TEST_F(WriteTxTest, IndexStatementCommitsTheScopeBeforeAndReopensAfter) {
  // Alone: the empty request scope is committed, a new one is open after.
  ExecutionContext ctx = context();
  ASSERT_TRUE(ctx.enable_request_write_scope());
  auto answer = ctx.execute_op(ddl_step(1).op, ExecutionValue::count(0));
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(events(), std::vector<std::string>{"ddl without scope"});
  EXPECT_TRUE(ctx.request_write_scope);
  EXPECT_EQ(gate_holders(), 1u);
  ctx.abort_request_write_scope();

  // Without a request scope nothing is committed or opened.
  ExecutionContext bare = context();
  ASSERT_TRUE(bare.execute_op(ddl_step(1).op, ExecutionValue::count(0)));
  EXPECT_FALSE(bare.request_write_scope);

  // A failing statement leaves no scope.
  services_->ddl_error = QuarnDbError::query("statement failed");
  ExecutionContext failing = context();
  ASSERT_TRUE(failing.enable_request_write_scope());
  EXPECT_EQ(error_of(failing.execute_op(ddl_step(1).op, ExecutionValue::count(0))).to_string(),
            "Query error: statement failed");
  EXPECT_FALSE(failing.request_write_scope);
  EXPECT_EQ(gate_holders(), 0u);
}

// The writes before an index statement are committed before it runs and
// stay committed when a later step fails.
TEST_F(WriteTxTest, MixedRequestKeepsWritesCommittedBeforeTheStatement) {
  auto result = run(write_plan({mutation_step(1, "n7"), ddl_step(2, {1}), mutation_step(3, "n8", {2}),
                                mutation_step(4, "fail", {3})},
                               4));
  EXPECT_EQ(error_of(result).to_string(), "Query error: mutation failed");
  EXPECT_TRUE(stored(7));
  EXPECT_FALSE(stored(8));
  EXPECT_EQ(gate_holders(), 0u);
}

// With the default services an index statement is refused; the statement
// writes nothing and the request holds nothing afterwards.
TEST_F(WriteTxTest, DefaultServicesRefuseIndexStatements) {
  TestHost plain;
  plain.set_mutation_executor(write_one_row);
  ExecutionContext ctx(plain.host(), DataScope::legacy_unscoped(), planner::ParamBindings{});
  ASSERT_TRUE(ctx.enable_request_write_scope());
  EXPECT_EQ(error_of(ctx.execute_op(ddl_step(1).op, ExecutionValue::count(0))).to_string(),
            "Index lifecycle unavailable for dynamic indexes: canonical V2 state is not installed");
  EXPECT_FALSE(ctx.request_write_scope);
  EXPECT_EQ(plain.host().index_scope_gates().gate(DataScope::legacy_unscoped())->shared_holders(), 0u);
}

// ---- Begin ----

// The default services fail closed on a scope that holds any index record,
// and only on that scope.
TEST_F(WriteTxTest, DefaultServicesFailClosedOnIndexRecords) {
  TestHost plain;
  const DataScope tenant = DataScope::tenant(TenantId{.high = 1, .low = 2});
  const DataScope other = DataScope::tenant(TenantId{.high = 1, .low = 3});
  const auto record = index_v2::model::testing::active_record(index_v2::model::testing::secondary_definition());
  plain.write({{index_v2::repository::index_record_key(tenant, record.identity()),
                encoding::v1::values::index_v2::encode_index_record(record)}});

  struct Case {
    std::string_view name;
    DataScope scope;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"scope with a record", tenant,
       "Index lifecycle unavailable for dynamic indexes: canonical V2 state is not installed"},
      {"other tenant", other, std::nullopt},
      {"unscoped space", DataScope::legacy_unscoped(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExecutionContext ctx(plain.host(), c.scope, planner::ParamBindings{});
    auto began = ctx.begin_write_tx();
    if (c.error) {
      EXPECT_EQ(error_of(began).to_string(), *c.error);
    } else {
      EXPECT_TRUE(began) << began.error().to_string();
    }
    began = std::unexpected(QuarnDbError::query("dropped"));
    EXPECT_EQ(plain.host().index_scope_gates().gate(c.scope)->shared_holders(), 0u);
  }
}

TEST_F(WriteTxTest, BeginWaitsBehindAnExclusivePermitOfItsScopeOnly) {
  auto& gates = host_.host().index_scope_gates();
  const DataScope scope = DataScope::legacy_unscoped();
  std::optional<index_v2::worker::IndexScopeExclusivePermit> step(*gates.exclusive_permit(scope));

  // Another scope is not held up.
  ExecutionContext elsewhere = context(DataScope::tenant(TenantId{.high = 0, .low = 9}));
  EXPECT_TRUE(elsewhere.begin_write_tx());

  std::optional<std::expected<BeganWriteTx, QuarnDbError>> began;
  std::jthread writer([&] {
    ExecutionContext ctx = context();
    began.emplace(ctx.begin_write_tx());
    began.reset();
  });
  host_.clock().wait_for_waiters(1);
  // Nothing refreshed or opened while it waits.
  EXPECT_EQ(services_->refreshes, 1);
  step.reset();
  writer.join();
  EXPECT_EQ(services_->refreshes, 2);
  EXPECT_EQ(gate_holders(), 0u);
}

TEST_F(WriteTxTest, StoppedBeginHoldsNothing) {
  auto& gates = host_.host().index_scope_gates();
  auto step = gates.exclusive_permit(DataScope::legacy_unscoped());
  ASSERT_TRUE(step);
  std::stop_source stop;
  std::optional<std::expected<BeganWriteTx, QuarnDbError>> began;
  std::jthread writer([&] {
    ExecutionContext ctx = context().parallel_step_context(stop.get_token());
    began.emplace(ctx.begin_write_tx());
  });
  host_.clock().wait_for_waiters(1);
  stop.request_stop();
  writer.join();
  ASSERT_TRUE(began);
  EXPECT_EQ(error_of(*began).to_string(), "Storage invariant violated: write transaction begin was stopped");
  EXPECT_EQ(services_->refreshes, 0);
  EXPECT_EQ(step->gate()->waiting(), 0u);
}

TEST_F(WriteTxTest, BeginOnAReaderRefreshesThenFailsHoldingNothing) {
  TestReaderHost reader(host_.objects());
  auto services = std::make_shared<FakeIndexServices>();
  reader.set_index_services(services);
  ExecutionContext ctx(reader.host(), DataScope::legacy_unscoped(), planner::ParamBindings{});
  EXPECT_EQ(error_of(ctx.begin_write_tx()).to_string(), "writer mode required, current mode is reader");
  EXPECT_EQ(services->refreshes, 1);
  EXPECT_EQ(reader.host().index_scope_gates().gate(DataScope::legacy_unscoped())->shared_holders(), 0u);
}

TEST_F(WriteTxTest, FailedRefreshOrRevalidationReleasesEverything) {
  // A handle whose record is not stored fails revalidation inside the
  // transaction.
  const auto record = index_v2::model::testing::active_record(index_v2::model::testing::secondary_definition());
  services_->handles = {*ActiveIndexHandle::try_from_record(DataScope::legacy_unscoped(), record)};
  EXPECT_EQ(error_of(context().begin_write_tx()).to_string(), "stale index generation: index 7, generation 3, revision 2");
  EXPECT_EQ(gate_holders(), 0u);

  services_->refresh_error = QuarnDbError::request_read_view_changed();
  EXPECT_EQ(error_of(context().begin_write_tx()).to_string(),
            "Request read view changed during execution; retry the request");
  EXPECT_EQ(gate_holders(), 0u);
}

// ---- Commit ----

TEST_F(WriteTxTest, CommitOutcomes) {
  const auto definition = index_v2::model::testing::secondary_definition();
  const auto record = index_v2::model::testing::active_record(definition);
  const base::Bytes record_key = index_v2::repository::index_record_key(DataScope::legacy_unscoped(), record.identity());
  const auto handle = *ActiveIndexHandle::try_from_record(DataScope::legacy_unscoped(), record);

  enum class Commit { Ok, Conflict, ConflictDroppingRecord };
  struct Case {
    std::string_view name;
    Commit commit;
    bool outbox;
    std::expected<ActiveTextResolution, QuarnDbError> resolution;
    std::optional<std::string> error;  // nothing for success
    std::vector<std::string> events;
  };
  const ActiveTextResolution committed{ActiveTextResolution::Committed{false}};
  const ActiveTextResolution aborted{ActiveTextResolution::Aborted{QuarnDbError::query("text aborted")}};
  const std::vector<Case> cases = {
      {"success evicts with sequence", Commit::Ok, false, committed, std::nullopt, {"evicted v1 with sequence"}},
      {"conflict with current handles stays a storage error", Commit::Conflict, false, committed,
       "Storage error: Transaction error: transaction conflict", {"released v1"}},
      {"conflict after the record changed is a stale generation", Commit::ConflictDroppingRecord, false, committed,
       "stale index generation: index 7, generation 3, revision 2", {"released v1"}},
      {"outbox proves a failed commit", Commit::Conflict, true, committed, std::nullopt,
       {"resolved after Storage error: Transaction error: transaction conflict", "evicted v1 without sequence"}},
      {"outbox confirms the failure", Commit::Conflict, true, aborted, "Query error: text aborted",
       {"resolved after Storage error: Transaction error: transaction conflict", "released v1"}},
      {"success resolved as an abort", Commit::Ok, true, aborted,
       "Storage invariant violated: a successful graph commit resolved as an Active text abort",
       {"evicted v1 with sequence", "resolved after success"}},
      {"resolution failure", Commit::Ok, true, std::unexpected(QuarnDbError::query("resolution failed")),
       "Query error: resolution failed", {"evicted v1 with sequence", "resolved after success"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.write({{record_key, encoding::v1::values::index_v2::encode_index_record(record)}});
    services_->handles = {handle};
    services_->resolution = c.resolution;
    events().clear();

    ExecutionContext ctx = context();
    BeganWriteTx began = *ctx.begin_write_tx();
    const base::Bytes node = TestHost::node_key(DataScope::legacy_unscoped(), 1);
    ASSERT_TRUE(began.tx->get(node.view()));
    ASSERT_TRUE(began.tx->put(node.view(), base::as_bytes("mine")));
    began.index_context.vector_cache_writes->mark_dirty("v1", VectorCacheDirtyRows{{1}, {}});
    if (c.outbox) began.index_context.active_text_outbox.requests.push_back(std::make_shared<int>(1));
    if (c.commit != Commit::Ok) host_.put(node, "theirs");
    if (c.commit == Commit::ConflictDroppingRecord) {
      voreldb::WriteBatch batch;
      ASSERT_TRUE(batch.del(record_key.view()).has_value());
      ASSERT_TRUE(host_.db().write_with_options(std::move(batch), voreldb::WriteOptions{0, false}).has_value());
    }
    auto outcome = ctx.commit_write_tx(std::move(began.index_context), std::move(began.tx), {});
    if (c.error) {
      EXPECT_EQ(error_of(outcome).to_string(), *c.error);
    } else {
      EXPECT_TRUE(outcome) << outcome.error().to_string();
    }
    EXPECT_EQ(events(), c.events);
    EXPECT_EQ(gate_holders(), 0u);
  }
}

// A failure of another kind than a conflict is reported as it is, without
// rereading any index record.
TEST_F(WriteTxTest, NonConflictCommitFailureIsNotClassified) {
  const auto record = index_v2::model::testing::active_record(index_v2::model::testing::secondary_definition());
  host_.write({{index_v2::repository::index_record_key(DataScope::legacy_unscoped(), record.identity()),
                encoding::v1::values::index_v2::encode_index_record(record)}});
  services_->handles = {*ActiveIndexHandle::try_from_record(DataScope::legacy_unscoped(), record)};
  ExecutionContext ctx = context();
  BeganWriteTx began = *ctx.begin_write_tx();
  const base::Bytes node = TestHost::node_key(DataScope::legacy_unscoped(), 1);
  ASSERT_TRUE(began.tx->put(node.view(), base::as_bytes("v")));
  ASSERT_TRUE(host_.db().close().has_value());
  auto outcome = ctx.commit_write_tx(std::move(began.index_context), std::move(began.tx), {});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), QuarnDbError::Kind::Storage);
  EXPECT_TRUE(outcome.error().to_string().starts_with("Storage error: ")) << outcome.error().to_string();
  EXPECT_EQ(services_->row_revalidations, 0);
  EXPECT_EQ(gate_holders(), 0u);
}

TEST_F(WriteTxTest, PendingVectorRowsWithoutSequenceAreAProgramFault) {
  ExecutionContext ctx = context();
  BeganWriteTx began = *ctx.begin_write_tx();
  began.index_context.vector_cache_writes->mark_dirty("v1", VectorCacheDirtyRows{{1}, {}});
  // Nothing written: the commit has no sequence number.
  EXPECT_THROW((void)ctx.commit_write_tx(std::move(began.index_context), std::move(began.tx), {}),
               base::ProgramFault);
}

TEST_F(WriteTxTest, CompactionWarnsPerIndexInAscendingOrder) {
  services_->manifests.emplace("b_bad", std::unexpected(QuarnDbError::query("bad manifest")));
  services_->manifests.emplace("c_fails", std::optional<TextIndexManifest>(std::make_shared<int>(1)));
  services_->manifests.emplace("d_ok", std::optional<TextIndexManifest>(std::make_shared<int>(2)));
  services_->compaction_errors.emplace("c_fails", QuarnDbError::query("merge failed"));

  base::LogCapture capture;
  ExecutionContext ctx = context();
  ctx.compact_text_indexes_after_commit({"d_ok", "c_fails", "a_missing", "b_bad"});
  EXPECT_EQ(events(), (std::vector<std::string>{"manifest a_missing", "manifest b_bad", "manifest c_fails",
                                                "compact c_fails", "manifest d_ok", "compact d_ok"}));
  std::vector<std::string> warnings;
  for (const auto& entry : capture.entries()) {
    if (entry.target == "db::execution::interpreter::search_index::text::apply") warnings.push_back(entry.message);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "text compaction skipped after mutation because manifest load failed [index_name=b_bad, "
                          "error=Query error: bad manifest]",
                          "text compaction failed after mutation [index_name=c_fails, error=Query error: merge failed]"}));

  // A reader handle has no writer store: one warning, nothing read.
  TestReaderHost reader(host_.objects());
  reader.set_index_services(services_);
  events().clear();
  base::LogCapture reader_capture;
  ExecutionContext on_reader(reader.host(), DataScope::legacy_unscoped(), planner::ParamBindings{});
  on_reader.compact_text_indexes_after_commit({"a", "b"});
  EXPECT_TRUE(events().empty());
  std::size_t skipped = 0;
  for (const auto& entry : reader_capture.entries()) {
    skipped += entry.message == "text compaction skipped after mutation because writer storage is unavailable";
  }
  EXPECT_EQ(skipped, 1u);
}

// Two write requests on one node row: both begin, both write, one commits
// and the other ends in the storage conflict.
TEST_F(WriteTxTest, ConcurrentWritesOfOneRowConflict) {
  std::latch both_wrote(2);
  std::vector<std::expected<void, QuarnDbError>> outcomes(2);
  auto request = [&](std::size_t index) {
    ExecutionContext ctx = context();
    auto enabled = ctx.enable_request_write_scope();
    if (!enabled) {
      both_wrote.count_down();
      outcomes[index] = enabled;
      return;
    }
    const base::Bytes node = TestHost::node_key(DataScope::legacy_unscoped(), 5);
    (void)ctx.get_raw(node.view());
    (void)ctx.request_write_scope->tx->put(node.view(), base::as_bytes(index == 0 ? "a" : "b"));
    both_wrote.arrive_and_wait();
    outcomes[index] = ctx.commit_request_write_scope();
  };
  {
    std::jthread first(request, 0);
    std::jthread second(request, 1);
  }
  const int succeeded = outcomes[0].has_value() + outcomes[1].has_value();
  EXPECT_EQ(succeeded, 1);
  for (const auto& outcome : outcomes) {
    if (!outcome) {
      EXPECT_EQ(outcome.error().to_string(), "Storage error: Transaction error: transaction conflict");
    }
  }
  EXPECT_TRUE(stored(5));
  EXPECT_EQ(gate_holders(), 0u);
}

}  // namespace
}  // namespace quarn::db::execution
