// Payloads of the steps that transform a stream row by row: expansion over
// incident edges, the reserved row operations (fold, paths, sacks) and the
// windows of limit, skip and range.
//
// Thread-safety: plain values, thread-compatible.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>

#include "ast/operand.h"
#include "planner/error/operation.h"
#include "planner/ir/contracts.h"
#include "planner/ir/expr.h"

namespace quarn::planner {

class PlannerError;

enum class ExpandDirection : std::uint8_t { Out, In, Both };
void write_canonical(CanonicalSink& sink, ExpandDirection direction);  // "out", "in", "both"

enum class ExpandOutput : std::uint8_t { Nodes, Edges };
void write_canonical(CanonicalSink& sink, ExpandOutput output);  // "nodes", "edges"

// Which edge labels an expansion follows: any, or one. "any" or {"label":S}
class ExpandLabelPlan {
 public:
  static ExpandLabelPlan any() { return ExpandLabelPlan(std::nullopt); }
  static ExpandLabelPlan label(NonEmptyString name) { return ExpandLabelPlan(std::move(name)); }

  // The label, or null for any.
  const NonEmptyString* name() const { return label_ ? &*label_ : nullptr; }
  friend bool operator==(const ExpandLabelPlan&, const ExpandLabelPlan&) = default;

 private:
  explicit ExpandLabelPlan(std::optional<NonEmptyString> label) : label_(std::move(label)) {}

  std::optional<NonEmptyString> label_;
};
void write_canonical(CanonicalSink& sink, const ExpandLabelPlan& label);

// One expansion of every row over its incident edges.
struct ExpandPlan {
  ExpandDirection direction;
  ExpandOutput output;
  ExpandLabelPlan label;
  friend bool operator==(const ExpandPlan&, const ExpandPlan&) = default;
};
// {"direction":"out","output":"nodes","label":"any"}
void write_canonical(CanonicalSink& sink, const ExpandPlan& plan);

// A row operation of the interpreter's reserved operators.
class ReservedOp {
 public:
  enum class Unit : std::uint8_t { Fold, Unfold, Path, SimplePath, SackGet };
  struct WithSack {
    ast::PropertyValue value;
    friend bool operator==(const WithSack&, const WithSack&) = default;
  };
  struct SackSet {
    NonEmptyString property;
    friend bool operator==(const SackSet&, const SackSet&) = default;
  };
  struct SackAdd {
    NonEmptyString property;
    friend bool operator==(const SackAdd&, const SackAdd&) = default;
  };
  using Form = std::variant<Unit, WithSack, SackSet, SackAdd>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  ReservedOp(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const ReservedOp&, const ReservedOp&) = default;

 private:
  Form form_;
};
// "fold", "unfold", "path", "simple_path", "sack_get", {"with_sack":P},
// {"sack_set":S}, {"sack_add":S}
void write_canonical(CanonicalSink& sink, const ReservedOp& op);

// Why one window bound was refused: its expression's error, or it is a
// constant that is not a non-negative i64.
class StreamBoundError {
 public:
  using Form = std::variant<ExprPlanError, StreamBoundExpected>;

  StreamBoundError(ExprPlanError e) : form_(std::move(e)) {}  // NOLINT: implicit by design
  StreamBoundError(StreamBoundExpected e) : form_(e) {}       // NOLINT: implicit by design

  const Form& form() const { return form_; }
  // "stream bound must be non-negative integer", or the expression's error.
  PlannerError to_planner_error() const;
  friend bool operator==(const StreamBoundError&, const StreamBoundError&) = default;

 private:
  Form form_;
};

// One bound of a stream window: a count, or a validated expression that is
// never a constant at its top.
class StreamBoundPlan {
 public:
  using Form = std::variant<std::uint64_t, ExprPlan>;

  StreamBoundPlan(std::uint64_t count) : form_(count) {}        // NOLINT: implicit by design
  explicit StreamBoundPlan(ExprPlan expr) : form_(std::move(expr)) {}

  // The request's bound of limit, skip or range: a count stays a count; a
  // constant i64 >= 0 becomes a count, any other constant is refused; any
  // other expression is validated.
  static std::expected<StreamBoundPlan, StreamBoundError> from_bound(const ast::StreamBound& bound);

  const Form& form() const { return form_; }
  std::optional<std::uint64_t> literal() const;
  friend bool operator==(const StreamBoundPlan&, const StreamBoundPlan&) = default;

 private:
  Form form_;
};
// {"literal":n} or {"expr":E}
void write_canonical(CanonicalSink& sink, const StreamBoundPlan& bound);

// A window of which at least one bound is an expression.
struct StreamDynamicRange {
  StreamBoundPlan start;
  StreamBoundPlan end;
  friend bool operator==(const StreamDynamicRange&, const StreamDynamicRange&) = default;
};
// {"start":B,"end":B}
void write_canonical(CanonicalSink& sink, const StreamDynamicRange& range);

class StreamRangeError {
 public:
  struct StartExceedsEnd {
    std::uint64_t start;
    std::uint64_t end;
    friend bool operator==(const StartExceedsEnd&, const StartExceedsEnd&) = default;
  };
  using Form = std::variant<StartExceedsEnd, StreamBoundError>;

  StreamRangeError(StartExceedsEnd e) : form_(e) {}            // NOLINT: implicit by design
  StreamRangeError(StreamBoundError e) : form_(std::move(e)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  // "stream range start must not exceed end, got 5..4", or the bound's.
  PlannerError to_planner_error() const;
  friend bool operator==(const StreamRangeError&, const StreamRangeError&) = default;

 private:
  Form form_;
};

// The window of a range step: two counts with start <= end, or a dynamic
// range with at least one expression bound.
class StreamRangePlan {
 public:
  struct Literal {
    std::uint64_t start;
    std::uint64_t end;
    friend bool operator==(const Literal&, const Literal&) = default;
  };
  using Form = std::variant<Literal, StreamDynamicRange>;

  // Converts the start bound first; its refusal ends the call with the end
  // bound unexamined.
  static std::expected<StreamRangePlan, StreamRangeError> create(const ast::StreamBound& start,
                                                                 const ast::StreamBound& end);
  // The window of two counts; nothing when the end is before the start.
  static std::optional<StreamRangePlan> literal(std::uint64_t start, std::uint64_t end);

  const Form& form() const { return form_; }
  friend bool operator==(const StreamRangePlan&, const StreamRangePlan&) = default;

 private:
  explicit StreamRangePlan(Form form) : form_(std::move(form)) {}

  Form form_;
};
// {"literal":{"start":n,"end":n}} or {"dynamic":{"start":B,"end":B}}
void write_canonical(CanonicalSink& sink, const StreamRangePlan& range);

}  // namespace quarn::planner
