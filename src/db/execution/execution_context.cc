// The execution context's request preparation and end, and the stage
// scheduler: run conditions, step inputs, serial and parallel-isolated
// stages, recording and the final result.
#include "db/execution/execution_context.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/overloaded.h"
#include "base/program_fault.h"
#include "base/try.h"
#include "db/execution/sets.h"

namespace quarn::db::execution {

namespace {

using planner::ExecStep;
using planner::ExecStepId;

// What a parallel step fails with when a sibling's failure stopped it; it
// never becomes the stage's error.
QuarnDbError stopped_by_sibling() {
  return QuarnDbError::storage_invariant_violated("parallel step stopped after a sibling step failed");
}

std::expected<const ExecStep*, QuarnDbError> step_by_id(const StepMap& steps, ExecStepId id) {
  const auto found = steps.find(id);
  if (found == steps.end()) {
    return std::unexpected(
        QuarnDbError::storage_invariant_violated(fmt::format("execution order referenced missing step {}", id.value())));
  }
  return found->second;
}

QuarnDbError not_executed(ExecStepId id) {
  return QuarnDbError::storage_invariant_violated(fmt::format("dependency step {} has not executed", id.value()));
}

}  // namespace

StepMap build_step_map(std::span<const planner::ExecStep> steps) {
  StepMap map;
  for (const ExecStep& step : steps) map.emplace(step.id, &step);
  return map;
}

bool parallel_safe_kind(planner::ExecOpKind kind) {
  using K = planner::ExecOpKind;
  switch (kind) {
    case K::Source:
    case K::KvRead:
    case K::Expand:
    case K::Filter:
    case K::Limit:
    case K::Skip:
    case K::Range:
    case K::Dedup:
    case K::OrderBy:
    case K::Project:
    case K::Aggregate:
    case K::Merge:
    case K::Reserved:
    case K::Noop:
      return true;
    case K::Variable:
    case K::Branch:
    case K::Repeat:
    case K::ShortestPath:
    case K::Mutation:
    case K::IndexDdl:
    case K::ForEach:
    case K::Barrier:
      return false;
  }
  return false;
}

std::expected<StageExecutionMode, QuarnDbError> StageExecutionMode::for_stage(const planner::ExecExecutionStage& stage,
                                                                              const StepMap& steps) {
  const auto* group = std::get_if<planner::ExecExecutionStage::Parallel>(&stage.form());
  if (group == nullptr) return make_serial();
  for (const ExecStepId id : stage.iter()) {
    const ExecStep* step = QUARN_TRY(step_by_id(steps, id));
    if (step->schedule.is_serial() || !parallel_safe_kind(step->op.kind())) return make_serial();
  }
  return parallel_isolated(group->width.value());
}

std::uint64_t value_size(const ExecutionValue& value) {
  using K = ExecutionValue::Kind;
  switch (value.kind()) {
    case K::Stream:
      return value.as_stream().size();
    case K::FoldedStream:
      return value.as_folded_stream().rows.empty() ? 0 : 1;
    case K::Count:
      return value.as_count();
    case K::Bool:
      return value.as_bool() ? 1 : 0;
    case K::Scalars:
      return value.as_scalars().size();
    case K::IndexDdlReceipt:
    case K::IndexOperationStatus:
      return 1;
  }
  return 0;
}

std::expected<ExecutionValue, QuarnDbError> concatenate_dependency_outputs(std::vector<ExecutionValue> values) {
  using K = ExecutionValue::Kind;
  std::vector<ExecutionRow> rows;
  std::vector<ExecutionScalar> scalars;
  bool saw_stream = false;
  for (ExecutionValue& value : values) {
    switch (value.kind()) {
      case K::Stream: {
        saw_stream = true;
        auto& part = value.as_stream();
        rows.insert(rows.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
        break;
      }
      case K::FoldedStream:
        return std::unexpected(
            QuarnDbError::query("cannot concatenate folded stream dependency output; unfold it first"));
      case K::IndexDdlReceipt:
      case K::IndexOperationStatus:
        return std::unexpected(QuarnDbError::query("cannot concatenate index lifecycle dependency outputs"));
      case K::Count:
      case K::Bool:
      case K::Scalars: {
        auto items = scalar_items(std::move(value));
        scalars.insert(scalars.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        break;
      }
    }
  }
  if (saw_stream && !scalars.empty()) {
    return std::unexpected(QuarnDbError::query("cannot concatenate mixed stream and scalar dependency outputs"));
  }
  if (saw_stream || scalars.empty()) return ExecutionValue::stream(std::move(rows));
  return ExecutionValue::scalars(std::move(scalars));
}

QuarnDbError missing_variable(std::string_view kind, const planner::NonEmptyString& name) {
  return QuarnDbError::query(fmt::format("{} `{}` is not bound", kind, name.view()));
}

std::string scoped_physical_index_name(const encoding::v1::DataScope& scope, std::string_view name) {
  if (!scope.tenant_id()) return std::string(name);
  const auto& tenant = *scope.tenant_id();
  return fmt::format("tenant:{:016x}{:016x}:{}", tenant.high, tenant.low, name);
}

ExecutionContext::ExecutionContext(const ExecutionHost& host, encoding::v1::DataScope scope,
                                   planner::ParamBindings params)
    : params(std::move(params)), host_(&host), scope_(scope) {}

// ---- Request preparation and end ----

std::expected<void, QuarnDbError> ExecutionContext::acquire_request_read_view() {
  if (request_read_view) base::program_fault("request read view must be acquired exactly once");
  if (host_->reader_db()) {
    request_read_view =
        std::make_shared<const StableRequestReadView>(StableRequestReadView::acquire_on_reader(host_->reader_db()));
    return {};
  }
  const voreldb::Db* db = QUARN_TRY(host_->writer_db());
  auto view = QUARN_TRY(StableRequestReadView::acquire_on_writer(*db));
  request_read_view = std::make_shared<const StableRequestReadView>(std::move(view));
  return {};
}

std::expected<void, QuarnDbError> ExecutionContext::validate_request_read_view() const {
  if (!request_read_view) {
    return std::unexpected(
        QuarnDbError::storage_invariant_violated("read plan completed without a request read view"));
  }
  return request_read_view->validate();
}

std::expected<void, QuarnDbError> ExecutionContext::enforce_row_mode_cap(std::string_view op_name,
                                                                         const ExecutionValue& value) {
  return execution::enforce_row_mode_cap(row_mode_max_rows, host_->environment_lookup(), op_name, value);
}

std::expected<void, QuarnDbError> ExecutionContext::check_stop() const {
  if (stop_.stop_requested()) return std::unexpected(stopped_by_sibling());
  return {};
}

// ---- Stage scheduler ----

std::expected<void, QuarnDbError> ExecutionContext::execute_steps(std::span<const planner::ExecExecutionStage> order,
                                                                  const StepMap& steps) {
  for (const planner::ExecExecutionStage& stage : order) {
    const StageExecutionMode mode = QUARN_TRY(StageExecutionMode::for_stage(stage, steps));
    // A request that holds a write scope never shares its transaction.
    if (mode.serial() || request_write_scope) {
      QUARN_TRY(execute_serial_stage(stage, steps));
    } else {
      QUARN_TRY(execute_parallel_isolated_stage(stage, mode.width, steps));
    }
  }
  return {};
}

std::expected<ExecutionValue, QuarnDbError> ExecutionContext::run_step(const planner::ExecStep& step) {
  const bool allowed = QUARN_TRY(condition_allows(step.condition));
  if (!allowed) return ExecutionValue::stream({});
  if (const auto* merge = std::get_if<planner::ExecOp::Merge>(&step.op.form())) {
    auto values = QUARN_TRY(dependency_values(step.dependencies));
    auto merged = QUARN_TRY(merge_values(std::move(values), merge->mode));
    QUARN_TRY(enforce_row_mode_cap("merge()", merged));
    return merged;
  }
  auto input = QUARN_TRY(dependency_input(step.dependencies));
  return execute_op(step.op, std::move(input));
}

std::expected<void, QuarnDbError> ExecutionContext::execute_serial_stage(const planner::ExecExecutionStage& stage,
                                                                         const StepMap& steps) {
  for (const ExecStepId id : stage.iter()) {
    const ExecStep* step = QUARN_TRY(step_by_id(steps, id));
    auto output = QUARN_TRY(run_step(*step));
    record_step_output(*step, std::move(output));
  }
  return {};
}

namespace {

using StepResult = std::expected<ExecutionValue, QuarnDbError>;

// One step of a parallel chunk with its private context. Pool jobs own it
// through a shared_ptr; the step itself is borrowed from the plan, which is
// safe because the chunk is always joined whole.
struct ParallelItem {
  const ExecStep* step;
  std::optional<ExecutionContext> context;
};

StepResult run_item(ParallelItem& item, std::stop_source& stop) {
  StepResult result = item.context->run_step(*item.step);
  item.context.reset();
  if (!result) stop.request_stop();
  return result;
}

}  // namespace

std::expected<void, QuarnDbError> ExecutionContext::execute_parallel_isolated_stage(
    const planner::ExecExecutionStage& stage, std::uint64_t width, const StepMap& steps) {
  const std::span<const ExecStepId> ids = stage.iter();
  const std::size_t chunk_width = static_cast<std::size_t>(std::max<std::uint64_t>(width, 1));
  for (std::size_t next = 0; next < ids.size();) {
    const std::size_t count = std::min(chunk_width, ids.size() - next);
    // Every step of the chunk is looked up and given its context before any
    // of them starts.
    std::stop_source stop;
    std::vector<std::shared_ptr<ParallelItem>> items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const ExecStep* step = QUARN_TRY(step_by_id(steps, ids[next + i]));
      items.push_back(std::make_shared<ParallelItem>(ParallelItem{step, parallel_step_context(stop.get_token())}));
    }

    std::vector<StepResult> results;
    results.reserve(count);
    std::exception_ptr fault;
    if (count == 1) {
      results.push_back(run_item(*items.front(), stop));
    } else {
      std::vector<runtime::Future<StepResult>> futures;
      futures.reserve(count);
      for (const auto& item : items) {
        futures.push_back(host_->pool().submit([item, stop]() mutable { return run_item(*item, stop); }));
      }
      // Joined whole, also after a failure: the others end at their next
      // read once the stop request reaches them.
      for (auto& future : futures) {
        auto joined = future.get();
        if (joined) {
          results.push_back(std::move(*joined));
          continue;
        }
        stop.request_stop();
        if (joined.error().exception && !fault) fault = joined.error().exception;
        results.push_back(std::unexpected(QuarnDbError::storage_invariant_violated(
            fmt::format("parallel step did not run: {}", joined.error().message))));
      }
    }
    if (fault) std::rethrow_exception(fault);

    // The earliest failure in chunk order, leaving out the steps that only
    // stopped because of it; nothing of a failed chunk is recorded.
    const StepResult* failure = nullptr;
    for (const StepResult& result : results) {
      if (result || result.error() == stopped_by_sibling()) continue;
      failure = &result;
      break;
    }
    if (failure == nullptr) {
      for (const StepResult& result : results) {
        if (!result) failure = &result;
      }
    }
    if (failure != nullptr) return std::unexpected(failure->error());

    for (std::size_t i = 0; i < count; ++i) record_step_output(*items[i]->step, std::move(*results[i]));
    next += count;
  }
  return {};
}

ExecutionContext ExecutionContext::parallel_step_context(std::stop_token stop) const {
  ExecutionContext copy(*host_, scope_, params);
  copy.row_mode_max_rows = row_mode_max_rows;
  copy.variables = variables;
  copy.step_outputs = step_outputs;
  copy.request_read_view = request_read_view;
  copy.index_read_leases = index_read_leases;
  copy.stop_ = std::move(stop);
  return copy;
}

void ExecutionContext::record_step_output(const planner::ExecStep& step, ExecutionValue value) {
  if (step.output_variable) variables.insert_or_assign(*step.output_variable, value);
  step_outputs.insert_or_assign(step.id, std::move(value));
}

std::expected<bool, QuarnDbError> ExecutionContext::condition_allows(
    const planner::ExecStepCondition& condition) const {
  using Variable = planner::BatchVariableConditionPlan;
  return std::visit(
      base::Overloaded{
          [](const planner::ExecStepCondition::Always&) -> std::expected<bool, QuarnDbError> { return true; },
          [&](const Variable& test) -> std::expected<bool, QuarnDbError> {
            const auto bound = variables.find(test.variable());
            if (bound == variables.end()) return std::unexpected(missing_variable("variable", test.variable()));
            const std::uint64_t size = value_size(bound->second);
            return std::visit(base::Overloaded{
                                  [&](const Variable::VarNotEmpty&) { return size != 0; },
                                  [&](const Variable::VarEmpty&) { return size == 0; },
                                  [&](const Variable::VarMinSize& min) { return size >= min.size; },
                              },
                              test.form());
          },
          [&](const planner::ExecStepCondition::PreviousResultNotEmpty& previous)
              -> std::expected<bool, QuarnDbError> {
            const auto output = step_outputs.find(previous.step);
            return output != step_outputs.end() && value_size(output->second) != 0;
          },
      },
      condition.form());
}

std::expected<std::vector<ExecutionValue>, QuarnDbError> ExecutionContext::dependency_values(
    std::span<const planner::ExecStepId> dependencies) const {
  std::vector<ExecutionValue> values;
  values.reserve(dependencies.size());
  for (const ExecStepId id : dependencies) {
    const auto output = step_outputs.find(id);
    if (output == step_outputs.end()) return std::unexpected(not_executed(id));
    values.push_back(output->second);
  }
  return values;
}

std::expected<ExecutionValue, QuarnDbError> ExecutionContext::dependency_input(
    std::span<const planner::ExecStepId> dependencies) const {
  if (dependencies.empty()) return ExecutionValue::stream({});
  if (dependencies.size() == 1) {
    const auto output = step_outputs.find(dependencies.front());
    if (output == step_outputs.end()) return std::unexpected(not_executed(dependencies.front()));
    return output->second;
  }
  auto values = QUARN_TRY(dependency_values(dependencies));
  return concatenate_dependency_outputs(std::move(values));
}

std::expected<void, QuarnDbError> ExecutionContext::check_return_names(
    std::span<const planner::NonEmptyString> returns) const {
  for (const planner::NonEmptyString& name : returns) {
    if (!variables.contains(name)) return std::unexpected(missing_variable("return variable", name));
  }
  return {};
}

std::expected<ExecutionResult, QuarnDbError> ExecutionContext::finish(
    planner::ExecStepId root, std::span<const planner::NonEmptyString> returns) && {
  ExecutionResult result;
  if (const auto output = step_outputs.find(root); output != step_outputs.end()) result.value = output->second;
  for (const planner::NonEmptyString& name : returns) {
    const auto bound = variables.find(name);
    if (bound == variables.end()) return std::unexpected(missing_variable("return variable", name));
    result.returns.insert_or_assign(name, bound->second);
  }
  result.variables = std::move(variables);
  return result;
}

}  // namespace quarn::db::execution
