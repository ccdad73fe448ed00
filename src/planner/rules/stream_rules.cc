// The stream rules: the implementation of a stream-shaped pure op, the
// four terminal implementations and the composition of static windows.
#include "planner/rules/stream_rules.h"

#include <algorithm>
#include <cstdint>

#include "planner/rules/pipeline_contract.h"
#include "planner/rules/seed_rules.h"

namespace quarn::planner::rules {
namespace {

using P = PureLogicalOp;

// Positions [start, end) of the input; no end keeps every row from start.
struct Window {
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;
};

std::optional<Window> static_window(const P& op) {
  if (const auto* limit = op.get_if<P::Limit>()) {
    if (auto n = limit->count.literal()) return Window{0, *n};
  } else if (const auto* skip = op.get_if<P::Skip>()) {
    if (auto n = skip->count.literal()) return Window{*n, std::nullopt};
  } else if (const auto* range = op.get_if<P::Range>()) {
    if (const auto* literal = std::get_if<StreamRangePlan::Literal>(&range->range.form())) {
      return Window{literal->start, literal->end};
    }
  }
  return std::nullopt;
}

// The window `inner` applied to the rows `outer` keeps, in `outer`'s input
// positions; nothing when a position overflows.
std::optional<Window> compose(const Window& outer, const Window& inner) {
  Window out;
  if (__builtin_add_overflow(outer.start, inner.start, &out.start)) return std::nullopt;
  if (outer.end) out.start = std::min(out.start, *outer.end);
  if (inner.end) {
    std::uint64_t end = 0;
    if (__builtin_add_overflow(outer.start, *inner.end, &end)) return std::nullopt;
    out.end = outer.end ? std::min(end, *outer.end) : end;
  } else {
    out.end = outer.end;
  }
  return out;
}

// Appends the window's one op (none for the identity); false for a window
// that ends before it starts.
bool flush(const Window& window, std::vector<P>& out) {
  if (window.start == 0) {
    if (window.end) out.emplace_back(P::Limit{StreamBoundPlan(*window.end)});
    return true;
  }
  if (!window.end) {
    out.emplace_back(P::Skip{StreamBoundPlan(window.start)});
    return true;
  }
  auto range = StreamRangePlan::literal(window.start, *window.end);
  if (!range) return false;
  out.emplace_back(P::Range{*std::move(range)});
  return true;
}

template <class Terminal, class Contract>
RuleResult implement_terminal(const RuleContext& context, Contract&& contract) {
  const Terminal* terminal = context.expr.get_if<Terminal>();
  if (terminal == nullptr) return RuleResult::NotApplicable{};
  return RuleResult::PhysicalAlternatives{
      {pipeline_alternative(contract(*terminal, context.cost_profile, context.stats))}};
}

}  // namespace

std::optional<std::vector<PureLogicalOp>> compose_static_stream_windows(
    std::span<const PureLogicalOp> ops) {
  if (ops.empty()) return std::nullopt;
  std::vector<P> out;
  out.reserve(ops.size());
  std::optional<Window> pending;
  for (const P& op : ops) {
    if (std::optional<Window> window = static_window(op)) {
      if (!pending) {
        pending = window;
      } else {
        pending = compose(*pending, *window);
        if (!pending) return std::nullopt;
      }
      continue;
    }
    if (pending && !flush(*pending, out)) return std::nullopt;
    pending.reset();
    out.push_back(op);
  }
  if (pending && !flush(*pending, out)) return std::nullopt;
  if (out.empty() || std::equal(out.begin(), out.end(), ops.begin(), ops.end()))
    return std::nullopt;
  return out;
}

template <>
RuleResult StreamImplementationRule::apply(const RuleContext& context) const {
  const P* op = context.expr.get_if<P>();
  if (op == nullptr) return RuleResult::NotApplicable{};
  std::optional<StreamPhysicalContract> contract =
      stream_physical_contract(*op, context.cost_profile);
  if (!contract) return RuleResult::NotApplicable{};
  return RuleResult::PhysicalAlternatives{
      {PhysicalAlternative(contract->op, std::move(contract->delivered), contract->cost)}};
}

template <>
RuleResult StreamReservedImplementationRule::apply(const RuleContext& context) const {
  return implement_terminal<StreamReserved>(context, stream_reserved_pipeline_contract);
}

template <>
RuleResult StreamProjectImplementationRule::apply(const RuleContext& context) const {
  return implement_terminal<StreamProject>(context, stream_project_pipeline_contract);
}

template <>
RuleResult StreamAggregateImplementationRule::apply(const RuleContext& context) const {
  return implement_terminal<StreamAggregate>(context, stream_aggregate_pipeline_contract);
}

template <>
RuleResult StreamVariableWriteImplementationRule::apply(const RuleContext& context) const {
  return implement_terminal<StreamVariableWrite>(context, stream_variable_write_pipeline_contract);
}

template <>
RuleResult StreamCompositionRule::apply(const RuleContext& context) const {
  const PurePipeline* pipeline = context.expr.get_if<PurePipeline>();
  if (pipeline == nullptr) return RuleResult::NotApplicable{};
  std::optional<std::vector<P>> composed = compose_static_stream_windows(pipeline->ops);
  if (!composed) return RuleResult::NotApplicable{};
  return RuleResult::LogicalAlternatives{{LogicalExpr(PurePipeline{*std::move(composed)})}};
}

}  // namespace quarn::planner::rules
