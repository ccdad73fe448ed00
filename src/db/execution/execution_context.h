// The per-request execution state that every operator reads and writes,
// and the stage scheduler that runs a plan's (or subplan's) stages on it.
//
// A context borrows the host and, while `execute_steps` runs, the plan's
// steps. It owns the parameters, variables, step outputs, the request read
// view (shared with the private contexts of parallel steps) and the request
// write scope.
//
// Storage reads take the request write scope's transaction first, then the
// request read view; with neither they fail with an invariant error, never
// reading the live store.
//
// A parallel-isolated stage runs its steps in chunks of at most `width` on
// the host's shared pool (inline for a chunk of one), each step on a private
// copy of the context. A chunk is always joined whole, also after a failure:
// the other steps get a stop request and end at their next storage read.
// Outputs are recorded in chunk order after the join; the earliest failing
// step in chunk order gives the error, and nothing of a failed chunk is
// recorded.
//
// Thread-safety: thread-compatible. The request's own context is touched
// only by the request's thread; the private copies share only the host and
// the read view.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast/element_ref.h"
#include "base/bytes.h"
#include "base/try.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/encoding/v1/keys/key.h"
#include "db/encoding/v1/property/property_list.h"
#include "db/encoding/v1/values/graph_values.h"
#include "db/encoding/v1/values/id_set.h"
#include "db/error.h"
#include "db/execution/execution_host.h"
#include "db/execution/index_read_leases.h"
#include "db/execution/read_view.h"
#include "db/execution/row_mode_cap.h"
#include "db/execution/value.h"
#include "db/execution/write_scope.h"
#include "planner/exec/exec_plan.h"
#include "planner/ir/stream.h"
#include "planner/planning/context.h"

namespace quarn::db::execution {

using StepMap = std::map<planner::ExecStepId, const planner::ExecStep*>;

// The step map of a plan or subplan, keyed by step id.
StepMap build_step_map(std::span<const planner::ExecStep> steps);

// One scanned row: the key relative to the data scope, and the value.
struct RawRow {
  base::Bytes key;
  base::Bytes value;
};

// How one stage runs.
struct StageExecutionMode {
  // 0 for a serial stage; otherwise the most steps of the stage in flight.
  std::uint64_t width = 0;

  bool serial() const { return width == 0; }
  static StageExecutionMode make_serial() { return {}; }
  static StageExecutionMode parallel_isolated(std::uint64_t width) { return {width}; }

  // Serial for a single step, a step with the serial schedule or a kind
  // that is not parallel-safe; a missing step id is an invariant error.
  static std::expected<StageExecutionMode, QuarnDbError> for_stage(const planner::ExecExecutionStage& stage,
                                                                   const StepMap& steps);
};

// Whether steps of this kind may run in a parallel-isolated stage.
bool parallel_safe_kind(planner::ExecOpKind kind);

// The size a run condition tests: the rows of a Stream, 1 for a non-empty
// FoldedStream, the count of a Count, 1 for true, the items of Scalars, 1
// for an index answer.
std::uint64_t value_size(const ExecutionValue& value);

// The input of a step with two or more dependencies: the rows of the
// streams in order, or the scalar items of counts, booleans and scalars;
// folded streams, index answers and a mix of rows and scalars fail.
std::expected<ExecutionValue, QuarnDbError> concatenate_dependency_outputs(std::vector<ExecutionValue> values);

// What the interpreter hands back after a successful request.
struct ExecutionResult {
  std::optional<ExecutionValue> value;
  std::map<planner::NonEmptyString, ExecutionValue> variables;
  std::map<planner::NonEmptyString, ExecutionValue> returns;
};

// "{kind} `{name}` is not bound".
QuarnDbError missing_variable(std::string_view kind, const planner::NonEmptyString& name);

// The physical name of an index under a scope: "tenant:" + 32 lower-case hex
// digits + ":" + name for a tenant, the name itself otherwise.
std::string scoped_physical_index_name(const encoding::v1::DataScope& scope, std::string_view name);

// The four operations of numeric_binary_values.
enum class NumericOperation : std::uint8_t { Add, Sub, Mul, Div };

class ExecutionContext {
 public:
  ExecutionContext(const ExecutionHost& host, encoding::v1::DataScope scope, planner::ParamBindings params);
  ExecutionContext(ExecutionContext&&) noexcept = default;
  ExecutionContext& operator=(ExecutionContext&&) noexcept = default;

  const ExecutionHost& host() const { return *host_; }
  const encoding::v1::DataScope& scope() const { return scope_; }

  // ---- Request preparation and end ----
  // Pins the read view of a read request. A second call is a program fault.
  std::expected<void, QuarnDbError> acquire_request_read_view();
  // The result of the view's own validation; an invariant error when the
  // context holds no view.
  std::expected<void, QuarnDbError> validate_request_read_view() const;
  // Opens the request write scope. A second call while one is held is a
  // program fault.
  std::expected<void, QuarnDbError> enable_request_write_scope();
  // Commits and empties the slot; nothing to do when it is empty. The slot
  // is empty afterwards whatever the outcome.
  std::expected<void, QuarnDbError> commit_request_write_scope();
  // Drops the slot's transaction, if any, without committing.
  void abort_request_write_scope();

  // ---- Write transactions ----
  // Opens a write transaction of the request's scope: the scope's shared
  // index gate permit, the catalog refresh, the writer check, a
  // serializable storage transaction, the revalidated active handles and
  // the mutation catalogs. A stop request of the context withdraws a waiting
  // begin. Nothing survives a failed begin.
  std::expected<BeganWriteTx, QuarnDbError> begin_write_tx() const;
  // Commits the storage transaction and carries its effects into the vector
  // cache, the Active text indexes and the touched manifest-path text
  // indexes. Consumes everything in every case.
  std::expected<void, QuarnDbError> commit_write_tx(MutationIndexContext index_context,
                                                    std::unique_ptr<voreldb::DbTransaction> tx,
                                                    std::set<std::string> touched_text_indexes) const;
  // Merge-only compaction of each touched index, in ascending name order;
  // failures are logged, never returned.
  void compact_text_indexes_after_commit(std::set<std::string> touched_text_indexes) const;
  // The request scope taken out of the slot, or a transaction begun for the
  // step alone when the slot is empty.
  std::expected<MutationWriteScope, QuarnDbError> take_or_begin_write_scope();
  // Puts a taken scope back, or commits one begun for the step.
  std::expected<void, QuarnDbError> finish_write_scope(MutationWriteScope scope);

  // ---- Steps that write ----
  std::expected<ExecutionValue, QuarnDbError> execute_mutation(
      const planner::MutationPlan<planner::ExecStepInput>& plan, ExecutionValue input);
  // Commits the request scope before the statement runs and, when one was
  // held and the statement succeeded, opens a new one after it.
  std::expected<ExecutionValue, QuarnDbError> execute_index_statement(const planner::IndexDdlPlan& plan,
                                                                      ExecutionValue input);

  // ---- Index read leases ----
  // Makes sure the request holds a reader lease on the handle's generation,
  // revalidating the handle through the request's write transaction when
  // one is held, else through its read view.
  std::expected<LeaseGenerationKey, QuarnDbError> acquire_index_read_lease(
      const index_v2::catalog::ActiveIndexHandle& handle);
  // One physical index read under the lease of `key`, bounded by the batch
  // timeout on the host clock; the read runs as a pool job that owns what
  // it uses.
  template <class T>
  std::expected<T, QuarnDbError> run_index_read_batch(const LeaseGenerationKey& key,
                                                      std::move_only_function<std::expected<T, QuarnDbError>()> read) {
    return index_read_leases->run_batch<T>(key, host_->clock(), host_->pool(), std::move(read));
  }
  std::expected<void, QuarnDbError> validate_and_release_index_read_leases() {
    return index_read_leases->validate_and_release(host_->clock());
  }
  void release_index_read_leases() { index_read_leases->release_all(); }

  // ---- Stage scheduler ----
  std::expected<void, QuarnDbError> execute_steps(std::span<const planner::ExecExecutionStage> order,
                                                  const StepMap& steps);
  std::expected<void, QuarnDbError> execute_serial_stage(const planner::ExecExecutionStage& stage,
                                                         const StepMap& steps);
  std::expected<void, QuarnDbError> execute_parallel_isolated_stage(const planner::ExecExecutionStage& stage,
                                                                    std::uint64_t width, const StepMap& steps);
  // The private copy of this context for one parallel step: same host and
  // scope, the row-mode setting as it stands, deep copies of parameters,
  // variables and step outputs, the same read view, no write scope.
  ExecutionContext parallel_step_context(std::stop_token stop) const;
  // Checks the step's condition, gathers its input, runs it (or merges its
  // dependencies) and returns its output; nothing is recorded.
  std::expected<ExecutionValue, QuarnDbError> run_step(const planner::ExecStep& step);
  void record_step_output(const planner::ExecStep& step, ExecutionValue value);
  std::expected<bool, QuarnDbError> condition_allows(const planner::ExecStepCondition& condition) const;
  std::expected<ExecutionValue, QuarnDbError> dependency_input(std::span<const planner::ExecStepId> dependencies) const;
  std::expected<std::vector<ExecutionValue>, QuarnDbError> dependency_values(
      std::span<const planner::ExecStepId> dependencies) const;
  // Fails on the first return name without a bound variable.
  std::expected<void, QuarnDbError> check_return_names(std::span<const planner::NonEmptyString> returns) const;
  // Consumes the context: the root's output, the variables and the named
  // returns (a name listed twice gives one entry).
  std::expected<ExecutionResult, QuarnDbError> finish(planner::ExecStepId root,
                                                      std::span<const planner::NonEmptyString> returns) &&;

  // ---- Operations ----
  // Runs one non-merge step by its kind and applies the row-mode cap.
  std::expected<ExecutionValue, QuarnDbError> execute_op(const planner::ExecOp& op, ExecutionValue input);
  std::expected<ExecutionValue, QuarnDbError> execute_kv_read(const planner::KvReadPlan& plan);
  // Passes values that are not streams and streams without bindings;
  // otherwise resolves the cap and fails a longer stream.
  std::expected<void, QuarnDbError> enforce_row_mode_cap(std::string_view op_name, const ExecutionValue& value);

  // ---- Raw storage reads ----
  // The physical key of a data key under the request's scope.
  base::Bytes storage_key(encoding::v1::DataKeyKind kind) const;
  // A point read of a physical key.
  std::expected<std::optional<base::Bytes>, QuarnDbError> get_raw(base::ByteView key) const;
  // The rows of [start, end) (logical keys), keys stripped of the scope.
  std::expected<std::vector<RawRow>, QuarnDbError> scan_raw_range_limited(base::Bytes start, base::Bytes end,
                                                                          std::optional<std::uint64_t> limit) const;
  // The rows whose logical key starts with `prefix`.
  std::expected<std::vector<RawRow>, QuarnDbError> scan_raw_prefix_limited(base::Bytes prefix,
                                                                           std::optional<std::uint64_t> limit) const;

  // ---- Rows from ids ----
  std::expected<std::vector<std::uint64_t>, QuarnDbError> scan_element_ids(planner::ElementKeyspace kind,
                                                                           std::uint64_t limit) const;
  std::expected<ExecutionValue, QuarnDbError> element_rows(planner::ElementKeyspace kind,
                                                           std::span<const std::uint64_t> ids) const;
  std::expected<ExecutionValue, QuarnDbError> node_rows(std::span<const std::uint64_t> ids) const;
  std::expected<ExecutionValue, QuarnDbError> edge_rows(std::span<const std::uint64_t> ids) const;

  // ---- Parameters, expressions and predicates ----
  // `param_value_from` over this context's bindings.
  std::expected<PropertyValue, QuarnDbError> param_value(const planner::NonEmptyString& name) const;
  // The value of one scalar expression for one row; a missing property is
  // Null. Nesting deeper than 512 levels fails with a query error.
  std::expected<PropertyValue, QuarnDbError> eval_expr(const ExecutionRow& row, const ast::Expr& expr) const;
  // F64 of the operation on the two numeric views; a non-numeric left
  // operand is reported before a non-numeric right one.
  std::expected<PropertyValue, QuarnDbError> numeric_binary_values(PropertyValue left, PropertyValue right,
                                                                   NumericOperation operation) const;
  std::expected<bool, QuarnDbError> eval_predicate(const ExecutionRow& row, const ast::Predicate& predicate) const;

  // ---- Row property lookup ----
  // Edge endpoints ($from, $to, $from.x, $to.x) on an edge row, then $id,
  // then virtual properties, then stored properties and dotted paths.
  std::expected<std::optional<PropertyValue>, QuarnDbError> row_property(const ExecutionRow& row,
                                                                         std::string_view name) const;
  // The stored list of the row's current element; empty without one.
  std::expected<std::vector<encoding::v1::Property>, QuarnDbError> row_properties(const ExecutionRow& row) const;
  // The stored list of an element; a missing property row is empty.
  std::expected<std::vector<encoding::v1::Property>, QuarnDbError> element_properties(ElementRef element) const;

  // ---- Edge rows ----
  // Each reads one row through the request write scope's transaction, else
  // the request read view; with neither it fails with a storage invariant
  // error that names the read. Absent rows read as nothing or empty sets.
  // The endpoints of an edge, or nothing when it has no endpoints row.
  std::expected<std::optional<encoding::v1::EdgeEndpointsValue>, QuarnDbError> get_edge_endpoints(
      std::uint64_t edge) const;
  // The nodes `node` reaches by an outgoing edge with `label`, and the nodes
  // that reach it by one.
  std::expected<encoding::v1::IdSet, QuarnDbError> lookup_out_neighbors_by_label(std::uint64_t node,
                                                                                 std::string_view label) const;
  std::expected<encoding::v1::IdSet, QuarnDbError> lookup_in_neighbors_by_label(std::uint64_t node,
                                                                                std::string_view label) const;
  // Adds the ids of the edges from `source` to `target` to `edges`, only
  // those in `allowed` when it is given. `edges` is unchanged on failure.
  std::expected<void, QuarnDbError> extend_pair_edge_ids(std::set<std::uint64_t>& edges, std::uint64_t source,
                                                         std::uint64_t target,
                                                         const encoding::v1::IdSet* allowed) const;

  // ---- Expansion along edges ----
  // Moves every row of a stream one step along the edges, onto neighbour
  // nodes or incident edges. Rows come grouped by input row, in input order.
  std::expected<ExecutionValue, QuarnDbError> expand(ExecutionValue input, const planner::ExpandPlan& plan) const;
  std::expected<std::vector<ExecutionRow>, QuarnDbError> expand_node_output(std::vector<ExecutionRow> rows,
                                                                            const planner::ExpandPlan& plan) const;
  std::expected<std::vector<ExecutionRow>, QuarnDbError> expand_edge_output(std::vector<ExecutionRow> rows,
                                                                            const planner::ExpandPlan& plan) const;
  // All edges carrying `label`.
  std::expected<encoding::v1::IdSet, QuarnDbError> edge_output_label(std::string_view label) const;
  // The edges to move to from `node`: every edge in `direction`, or those
  // found through the label-neighbour rows and kept by `label_edges`.
  std::expected<std::set<std::uint64_t>, QuarnDbError> expand_any_edge_ids(std::uint64_t node,
                                                                           planner::ExpandDirection direction) const;
  std::expected<std::set<std::uint64_t>, QuarnDbError> expand_labeled_edge_ids(
      std::uint64_t node, planner::ExpandDirection direction, std::string_view label,
      const encoding::v1::IdSet& label_edges) const;
  // The neighbours of `node` in `direction`, ascending and without
  // duplicates: from its adjacency row, or from its label-neighbour rows.
  std::expected<std::vector<std::uint64_t>, QuarnDbError> shortest_path_any_neighbors(
      std::uint64_t node, planner::ExpandDirection direction) const;
  std::expected<std::vector<std::uint64_t>, QuarnDbError> shortest_path_labeled_neighbors(
      std::uint64_t node, planner::ExpandDirection direction, std::string_view label) const;

  // ---- Shortest-path endpoints ----
  // The one existing node `endpoint` names, or nothing when it names none
  // or a missing node; more than one candidate, `all` and empty names are
  // query errors that start with `name`.
  std::expected<std::optional<std::uint64_t>, QuarnDbError> resolve_shortest_path_endpoint(
      const ast::NodeRef& endpoint, std::string_view name) const;
  // Whether the node has a property row.
  std::expected<bool, QuarnDbError> node_exists(std::uint64_t node) const;

  // ---- Stream operators ----
  std::expected<ExecutionValue, QuarnDbError> filter(const ast::Predicate& predicate, ExecutionValue input) const;
  std::expected<ExecutionValue, QuarnDbError> skip(ExecutionValue input, const planner::StreamBoundPlan& bound) const;
  std::expected<ExecutionValue, QuarnDbError> limit(ExecutionValue input, const planner::StreamBoundPlan& bound) const;
  std::expected<ExecutionValue, QuarnDbError> range(ExecutionValue input, const planner::StreamRangePlan& window) const;

  // ---- State, as the operators name it ----
  RowModeMaxRowsSetting row_mode_max_rows;
  planner::ParamBindings params;
  std::map<planner::NonEmptyString, ExecutionValue> variables;
  std::map<planner::ExecStepId, ExecutionValue> step_outputs;
  // Present only in a read request, from its acquisition on.
  std::shared_ptr<const StableRequestReadView> request_read_view;
  RequestWriteScopeState request_write_scope;

  // The request's write transaction, else its read view; with neither the
  // invariant error `escaped`.
  std::expected<RequestStore, QuarnDbError> request_store(std::string_view escaped) const;
  // Shared with the private contexts of parallel steps.
  std::shared_ptr<RequestIndexReadLeases> index_read_leases = std::make_shared<RequestIndexReadLeases>();

 private:
  // A stop request reaches a parallel step at its next storage read.
  std::expected<void, QuarnDbError> check_stop() const;
  // Runs `read` on the request write scope's transaction, else on the
  // request read view; with neither, fails with the invariant `escaped`.
  template <class Read>
  auto read_in_request(std::string_view escaped, Read&& read) const -> decltype(read(*request_read_view)) {
    QUARN_TRY(check_stop());
    const RequestStore store = QUARN_TRY(request_store(escaped));
    return read_in(store, std::forward<Read>(read));
  }
  std::expected<PropertyValue, QuarnDbError> eval_expr_at(const ExecutionRow& row, const ast::Expr& expr,
                                                          std::uint32_t depth) const;
  std::expected<bool, QuarnDbError> eval_predicate_at(const ExecutionRow& row, const ast::Predicate& predicate,
                                                      std::uint32_t depth) const;

  const ExecutionHost* host_;
  encoding::v1::DataScope scope_;
  std::stop_token stop_;
};

// Drains a scan: strips the scope from every key (a key outside a tenant
// prefix is an invariant error, never skipped) and stops reading once
// `limit` rows are collected. A limit of 0 returns nothing unread.
std::expected<std::vector<RawRow>, QuarnDbError> collect_limited(voreldb::DbIterator& iterator,
                                                                 std::optional<std::uint64_t> limit,
                                                                 const encoding::v1::DataScope& scope);

}  // namespace quarn::db::execution
