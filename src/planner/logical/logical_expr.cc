#include "planner/logical/logical_expr.h"

#include <array>
#include <type_traits>
#include <utility>

namespace quarn::planner {
namespace {

template <class T, class... Ts>
constexpr bool is_one_of = (std::is_same_v<T, Ts> || ...);

}  // namespace

std::string_view kind_name(BarrierKind kind) {
  static constexpr std::array<std::string_view, 4> kNames = {"mutation", "index_ddl", "state_write",
                                                             "traversal_control"};
  return kNames[static_cast<std::size_t>(kind)];
}

void write_canonical(CanonicalSink& sink, BarrierKind kind) { write_unit_variant(sink, kind_name(kind)); }

std::string_view kind_name(PureLogicalOpKind kind) {
  static constexpr std::array<std::string_view, kPureLogicalOpKindCount> kNames = {
      "no_op", "empty",    "source",  "filter",    "limit",    "order",   "skip",
      "range", "distinct", "expand",  "project",   "aggregate", "variable", "reserved"};
  return kNames[static_cast<std::size_t>(kind)];
}

void write_canonical(CanonicalSink& sink, const PureLogicalOp& op) {
  const std::string_view name = kind_name(op.kind());
  std::visit(
      [&](const auto& form) {
        using O = PureLogicalOp;
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (is_one_of<T, O::Source, O::Expand>) {
          CanonicalVariantRecord(sink, name).member("element", form.element);
        } else if constexpr (std::is_same_v<T, O::Filter>) {
          CanonicalVariantRecord(sink, name).member("predicate", form.predicate);
        } else if constexpr (is_one_of<T, O::Limit, O::Skip>) {
          CanonicalVariantRecord(sink, name).member("count", form.count);
        } else if constexpr (std::is_same_v<T, O::Order>) {
          CanonicalVariantRecord(sink, name).member("ordering", form.ordering);
        } else if constexpr (std::is_same_v<T, O::Range>) {
          CanonicalVariantRecord(sink, name).member("range", form.range);
        } else {
          write_unit_variant(sink, name);
        }
      },
      op.form());
}

void write_canonical(CanonicalSink& sink, const FilterPushdownOp& op) {
  if (const auto* order = std::get_if<FilterPushdownOp::Order>(&op.form)) {
    CanonicalVariantRecord(sink, "order").member("ordering", order->ordering);
  } else {
    write_unit_variant(sink, "distinct");
  }
}

AtLeast<PureLogicalOp, 1> FilterPushdown::into_pipeline_ops() && {
  PureLogicalOp second = PureLogicalOp::Distinct{};
  if (auto* order = std::get_if<FilterPushdownOp::Order>(&op.form)) {
    second = PureLogicalOp::Order{std::move(order->ordering)};
  }
  std::vector<PureLogicalOp> rest;
  rest.push_back(std::move(second));
  return AtLeast<PureLogicalOp, 1>::from_one_and_rest(PureLogicalOp::Filter{std::move(predicate)}, std::move(rest));
}

void write_canonical(CanonicalSink& sink, const FilterPushdown& pushdown) {
  CanonicalRecord(sink).member("op", pushdown.op).member("predicate", pushdown.predicate);
}

void write_canonical(CanonicalSink& sink, const VariableSource& source) {
  CanonicalRecord(sink).member("variable", source.variable);
}

void write_canonical(CanonicalSink& sink, const RootMutation& mutation) {
  CanonicalRecord(sink).member("plan", mutation.plan);
}

RootBranch RootBranch::make(LogicalExpr input, BranchPlan<LogicalExpr> plan) {
  return RootBranch{ast::Box<LogicalExpr>(std::move(input)), std::move(plan)};
}

void write_canonical(CanonicalSink& sink, const RootBranch& branch) {
  CanonicalRecord(sink).member("input", branch.input).member("plan", branch.plan);
}

void write_canonical(CanonicalSink& sink, const RootRepeat& repeat) {
  CanonicalRecord(sink).member("input", repeat.input).member("plan", repeat.plan);
}

RootPipeline::RootPipeline(ast::Box<RootStream> input, AtLeast<StreamPipelineOp, 1> ops)
    : input_(std::move(input)), ops_(std::move(ops)) {}

std::optional<RootPipeline> RootPipeline::try_new(RootStream input, AtLeast<StreamPipelineOp, 1> ops) {
  if (!is_canonical_pipeline(ops)) return std::nullopt;
  return RootPipeline(ast::Box<RootStream>(std::move(input)), std::move(ops));
}

std::pair<RootStream, AtLeast<StreamPipelineOp, 1>> RootPipeline::into_parts(RootPipeline pipeline) {
  return {std::move(*pipeline.input_), std::move(pipeline.ops_)};
}

void write_canonical(CanonicalSink& sink, const RootPipeline& pipeline) {
  CanonicalRecord(sink).member("input", pipeline.input()).member("ops", pipeline.ops());
}

void write_canonical(CanonicalSink& sink, const StreamReserved& terminal) {
  CanonicalRecord(sink).member("input", terminal.input).member("op", terminal.op);
}
void write_canonical(CanonicalSink& sink, const StreamProject& terminal) {
  CanonicalRecord(sink).member("input", terminal.input).member("projection", terminal.projection);
}
void write_canonical(CanonicalSink& sink, const StreamAggregate& terminal) {
  CanonicalRecord(sink).member("input", terminal.input).member("aggregate", terminal.aggregate);
}
void write_canonical(CanonicalSink& sink, const StreamVariableWrite& terminal) {
  CanonicalRecord(sink).member("input", terminal.input).member("op", terminal.op);
}

RootStream::RootStream(const RootStream&) = default;
RootStream::RootStream(RootStream&&) noexcept = default;
RootStream& RootStream::operator=(const RootStream&) = default;
RootStream& RootStream::operator=(RootStream&&) noexcept = default;

RootStream::Form RootStream::into_form() && { return std::move(form_); }
RootStream::~RootStream() = default;
bool operator==(const RootStream& a, const RootStream& b) { return a.form_ == b.form_; }

void write_canonical(CanonicalSink& sink, const RootStream& stream) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "access",  "variable_source", "mutation", "branch",    "repeat",
      "pipeline", "reserved",       "project",  "aggregate", "variable_write"};
  const std::string_view name = kNames[stream.form().index()];
  std::visit(
      [&](const auto& payload) {
        using T = std::remove_cvref_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, AccessStream>) {
          sink.write('{');
          ast::write_canonical_string(sink, name);
          sink.write(':');
          write_access_stream(sink, payload);
          sink.write('}');
        } else {
          write_tagged_variant(sink, name, payload);
        }
      },
      stream.form());
}

std::optional<RootStream> RootStream::from_expr(LogicalExpr expr) {
  return std::visit(
      [](auto&& payload) -> std::optional<RootStream> {
        using T = std::remove_cvref_t<decltype(payload)>;
        if constexpr (is_one_of<T, AccessPath, AccessFilter, AccessWindow, AccessOrder, AccessDistinct,
                                AccessPipeline>) {
          return RootStream(AccessStream(std::move(payload)));
        } else if constexpr (std::is_same_v<T, VariableSource>) {
          return RootStream(std::move(payload));
        } else if constexpr (is_one_of<T, RootMutation, RootBranch, RootRepeat, RootPipeline, StreamReserved,
                                       StreamProject, StreamAggregate, StreamVariableWrite>) {
          return RootStream(ast::Box<T>(std::move(payload)));
        } else {
          return std::nullopt;
        }
      },
      std::move(expr.form_));
}

std::string_view kind_name(LogicalExprKind kind) {
  static constexpr std::array<std::string_view, kLogicalExprKindCount> kNames = {
      "pure",           "variable_source", "pure_pipeline", "filter_chain",          "filter_pushdown",
      "access_path",    "access_filter",   "access_window", "access_order",          "access_distinct",
      "access_pipeline", "root_pipeline",  "stream_reserved", "stream_project",      "stream_aggregate",
      "stream_variable_write", "root_mutation", "root_index_ddl", "root_branch",     "root_repeat",
      "root_shortest_path", "barrier"};
  return kNames[static_cast<std::size_t>(kind)];
}

void write_canonical(CanonicalSink& sink, const PurePipeline& pipeline) {
  CanonicalRecord(sink).member("ops", pipeline.ops);
}
void write_canonical(CanonicalSink& sink, const FilterChain& chain) {
  CanonicalRecord(sink).member("predicates", chain.predicates);
}
void write_canonical(CanonicalSink& sink, const RootIndexDdl& ddl) { CanonicalRecord(sink).member("plan", ddl.plan); }
void write_canonical(CanonicalSink& sink, const RootShortestPath& path) {
  CanonicalRecord(sink).member("plan", path.plan);
}

LogicalExpr::LogicalExpr(const LogicalExpr&) = default;
LogicalExpr::LogicalExpr(LogicalExpr&&) noexcept = default;
LogicalExpr& LogicalExpr::operator=(const LogicalExpr&) = default;
LogicalExpr& LogicalExpr::operator=(LogicalExpr&&) noexcept = default;
LogicalExpr::~LogicalExpr() = default;
bool operator==(const LogicalExpr& a, const LogicalExpr& b) { return a.form_ == b.form_; }

LogicalExpr LogicalExpr::from_root_stream(RootStream stream) {
  return std::visit(
      [](auto&& payload) -> LogicalExpr {
        using T = std::remove_cvref_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, AccessStream>) {
          return std::visit([](auto&& access) { return LogicalExpr(std::move(access)); }, std::move(payload));
        } else if constexpr (std::is_same_v<T, VariableSource>) {
          return LogicalExpr(std::move(payload));
        } else {
          return LogicalExpr(std::move(*payload));
        }
      },
      std::move(stream.form_));
}

void write_canonical(CanonicalSink& sink, const LogicalExpr& expr) {
  const std::string_view name = kind_name(expr.kind());
  std::visit([&](const auto& payload) { write_tagged_variant(sink, name, payload); }, expr.form());
}

std::optional<LogicalExpr> root_stream_child(const RootStream& stream) {
  return std::visit(
      [](const auto& payload) -> std::optional<LogicalExpr> {
        using T = std::remove_cvref_t<decltype(payload)>;
        if constexpr (is_one_of<T, AccessStream, VariableSource>) {
          return std::nullopt;
        } else {
          return LogicalExpr(*payload);
        }
      },
      stream.form());
}

std::vector<LogicalExpr> LogicalExpr::memo_children() const {
  std::vector<LogicalExpr> children;
  auto add_stream_child = [&](const RootStream& input) {
    if (std::optional<LogicalExpr> child = root_stream_child(input)) children.push_back(std::move(*child));
  };
  std::visit(
      [&](const auto& payload) {
        using T = std::remove_cvref_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, RootPipeline>) {
          add_stream_child(payload.input());
        } else if constexpr (is_one_of<T, StreamReserved, StreamProject, StreamAggregate, StreamVariableWrite>) {
          add_stream_child(*payload.input);
        } else if constexpr (std::is_same_v<T, RootMutation>) {
          std::visit(
              [&](const auto& step) {
                if constexpr (requires { step.input.form(); }) {
                  using From = typename MutationInput<LogicalExpr>::FromInput;
                  if (const auto* from = std::get_if<From>(&step.input.form())) children.push_back(*from->input);
                } else {
                  children.push_back(*step.input);
                }
              },
              payload.plan.form());
        } else if constexpr (std::is_same_v<T, RootBranch>) {
          using B = BranchPlan<LogicalExpr>;
          children.push_back(*payload.input);
          std::visit(
              [&](const auto& branch) {
                using F = std::remove_cvref_t<decltype(branch)>;
                if constexpr (is_one_of<F, B::Union, B::Coalesce>) {
                  for (const LogicalExpr& plan : branch.plans) children.push_back(plan);
                } else if constexpr (std::is_same_v<F, B::Choose>) {
                  children.push_back(*branch.then_plan);
                } else if constexpr (std::is_same_v<F, B::ChooseElse>) {
                  children.push_back(*branch.then_plan);
                  children.push_back(*branch.else_plan);
                } else {
                  children.push_back(*branch.plan);
                }
              },
              payload.plan.form());
        } else if constexpr (std::is_same_v<T, RootRepeat>) {
          children.push_back(*payload.input);
          children.push_back(*payload.plan.body);
        }
      },
      form_);
  return children;
}

}  // namespace quarn::planner
