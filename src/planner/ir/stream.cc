#include "planner/ir/stream.h"

#include "planner/error/planner_error.h"

namespace quarn::planner {

void write_canonical(CanonicalSink& sink, ExpandDirection direction) {
  switch (direction) {
    case ExpandDirection::Out:
      return write_unit_variant(sink, "out");
    case ExpandDirection::In:
      return write_unit_variant(sink, "in");
    case ExpandDirection::Both:
      return write_unit_variant(sink, "both");
  }
}

void write_canonical(CanonicalSink& sink, ExpandOutput output) {
  write_unit_variant(sink, output == ExpandOutput::Nodes ? "nodes" : "edges");
}

void write_canonical(CanonicalSink& sink, const ExpandLabelPlan& label) {
  if (const NonEmptyString* name = label.name()) {
    write_tagged_variant(sink, "label", *name);
  } else {
    write_unit_variant(sink, "any");
  }
}

void write_canonical(CanonicalSink& sink, const ExpandPlan& plan) {
  CanonicalRecord(sink).member("direction", plan.direction).member("output", plan.output).member("label", plan.label);
}

void write_canonical(CanonicalSink& sink, const ReservedOp& op) {
  std::visit(
      [&](const auto& form) {
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, ReservedOp::Unit>) {
          switch (form) {
            case ReservedOp::Unit::Fold:
              return write_unit_variant(sink, "fold");
            case ReservedOp::Unit::Unfold:
              return write_unit_variant(sink, "unfold");
            case ReservedOp::Unit::Path:
              return write_unit_variant(sink, "path");
            case ReservedOp::Unit::SimplePath:
              return write_unit_variant(sink, "simple_path");
            case ReservedOp::Unit::SackGet:
              return write_unit_variant(sink, "sack_get");
          }
        } else if constexpr (std::is_same_v<T, ReservedOp::WithSack>) {
          write_tagged_variant(sink, "with_sack", form.value);
        } else if constexpr (std::is_same_v<T, ReservedOp::SackSet>) {
          write_tagged_variant(sink, "sack_set", form.property);
        } else {
          write_tagged_variant(sink, "sack_add", form.property);
        }
      },
      op.form());
}

PlannerError StreamBoundError::to_planner_error() const {
  if (const auto* expected = std::get_if<StreamBoundExpected>(&form_)) {
    return PlannerError::InvalidStreamBound{*expected};
  }
  return PlannerError(std::get<ExprPlanError>(form_));
}

std::expected<StreamBoundPlan, StreamBoundError> StreamBoundPlan::from_bound(const ast::StreamBound& bound) {
  if (const auto* count = std::get_if<std::uint64_t>(&bound.form())) return StreamBoundPlan(*count);
  const ast::Expr& expr = std::get<ast::Expr>(bound.form());
  if (const auto* constant = std::get_if<ast::Expr::Constant>(&expr.form())) {
    const std::int64_t* value = constant->value.get_if<ast::PropertyValue::Kind::I64>();
    if (value == nullptr || *value < 0) return std::unexpected(StreamBoundExpected::NonNegativeInteger);
    return StreamBoundPlan(static_cast<std::uint64_t>(*value));
  }
  if (auto valid = validate_expr(expr); !valid) return std::unexpected(valid.error());
  return StreamBoundPlan(ExprPlan{expr});
}

std::optional<std::uint64_t> StreamBoundPlan::literal() const {
  if (const auto* count = std::get_if<std::uint64_t>(&form_)) return *count;
  return std::nullopt;
}

void write_canonical(CanonicalSink& sink, const StreamBoundPlan& bound) {
  if (const auto count = bound.literal()) {
    write_tagged_variant(sink, "literal", *count);
  } else {
    write_tagged_variant(sink, "expr", std::get<ExprPlan>(bound.form()));
  }
}

void write_canonical(CanonicalSink& sink, const StreamDynamicRange& range) {
  CanonicalRecord(sink).member("start", range.start).member("end", range.end);
}

PlannerError StreamRangeError::to_planner_error() const {
  if (const auto* inverted = std::get_if<StartExceedsEnd>(&form_)) {
    return PlannerError::InvalidStreamRange{inverted->start, inverted->end};
  }
  return std::get<StreamBoundError>(form_).to_planner_error();
}

std::expected<StreamRangePlan, StreamRangeError> StreamRangePlan::create(const ast::StreamBound& start,
                                                                         const ast::StreamBound& end) {
  auto first = StreamBoundPlan::from_bound(start);
  if (!first) return std::unexpected(std::move(first).error());
  auto last = StreamBoundPlan::from_bound(end);
  if (!last) return std::unexpected(std::move(last).error());
  const auto low = first->literal();
  const auto high = last->literal();
  if (low && high) {
    if (*high < *low) return std::unexpected(StreamRangeError::StartExceedsEnd{*low, *high});
    return StreamRangePlan(Literal{*low, *high});
  }
  return StreamRangePlan(StreamDynamicRange{std::move(*first), std::move(*last)});
}

std::optional<StreamRangePlan> StreamRangePlan::literal(std::uint64_t start, std::uint64_t end) {
  if (end < start) return std::nullopt;
  return StreamRangePlan(Literal{start, end});
}

void write_canonical(CanonicalSink& sink, const StreamRangePlan& range) {
  if (const auto* literal = std::get_if<StreamRangePlan::Literal>(&range.form())) {
    CanonicalVariantRecord(sink, "literal").member("start", literal->start).member("end", literal->end);
  } else {
    write_tagged_variant(sink, "dynamic", std::get<StreamDynamicRange>(range.form()));
  }
}

}  // namespace quarn::planner
