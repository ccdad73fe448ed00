// The physical vocabulary: how one memo expression is run. Implementation
// rules answer with `PhysicalAlternative`s (an operator, what its rows
// deliver, its own cost and an identity digest); selection picks one per
// memo group and the lowering reads its operator.
//
// A physical expression names the operators of one memo expression only;
// the memo expression's child groups are its inputs and are chosen apart.
// Every type has one canonical compact JSON form, since the pair
// (expression, delivered properties) is digested to identify an alternative.
//
// Thread-safety: plain values, thread-compatible.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include "planner/cost/cost.h"
#include "planner/digest/plan_digest.h"
#include "planner/exec/kv_read.h"
#include "planner/ir/contracts.h"
#include "planner/properties/properties.h"

namespace quarn::planner {

enum class PhysicalStreamOp : std::uint8_t {
  Limit,
  Skip,
  Range,
  Distinct,
  Expand,
  Project,
  Aggregate,
  Variable,
  Reserved,
};
std::string_view canonical_name(PhysicalStreamOp op);  // "limit", ..., "reserved"
void write_canonical(CanonicalSink& sink, PhysicalStreamOp op);

enum class PhysicalControlKind : std::uint8_t { Branch, Repeat };
std::string_view canonical_name(PhysicalControlKind kind);  // "branch", "repeat"
void write_canonical(CanonicalSink& sink, PhysicalControlKind kind);

// A payload-less variant of `Owner`, numbered as its position.
template <class Owner, std::uint8_t N>
struct PhysicalUnit {
  friend bool operator==(const PhysicalUnit&, const PhysicalUnit&) = default;
};

// How an access reads its elements.
class PhysicalAccess {
 public:
  template <std::uint8_t N>
  using Unit = PhysicalUnit<PhysicalAccess, N>;
  using Empty = Unit<1>;
  using RuntimeInput = Unit<2>;
  struct PointReads {
    KeyLocality locality;
    friend bool operator==(const PointReads&, const PointReads&) = default;
  };
  using LabelScan = Unit<4>;
  using EqualityIndex = Unit<5>;
  using RangeIndex = Unit<6>;
  using VectorSearch = Unit<7>;
  using TextSearch = Unit<8>;
  using SetIntersection = Unit<9>;
  using SetUnion = Unit<10>;
  using Expand = Unit<11>;
  // In declaration order: a direct key-value read comes first.
  using Form = std::variant<KvReadPlan, Empty, RuntimeInput, PointReads, LabelScan, EqualityIndex, RangeIndex,
                            VectorSearch, TextSearch, SetIntersection, SetUnion, Expand>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  PhysicalAccess(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const PhysicalAccess&, const PhysicalAccess&) = default;

 private:
  Form form_;
};
// {"kv":{...}}, "empty", "runtime_input", {"point_reads":{"locality":..}},
// "label_scan", ..., "set_union", "expand"
void write_canonical(CanonicalSink& sink, const PhysicalAccess& access);

// The access of elements of one kind: {"element":"node","access":...}.
struct PhysicalElementAccess {
  ElementKind element;
  PhysicalAccess access;
  friend bool operator==(const PhysicalElementAccess&, const PhysicalElementAccess&) = default;
};
void write_canonical(CanonicalSink& sink, const PhysicalElementAccess& access);

// One operator of a physical pipeline.
class PhysicalPipelineOp {
 public:
  template <std::uint8_t N>
  using Unit = PhysicalUnit<PhysicalPipelineOp, N>;
  using NoOp = Unit<0>;
  using Empty = Unit<1>;
  using ResidualFilter = Unit<3>;
  using Mutation = Unit<6>;
  using Sort = Unit<7>;
  using Form = std::variant<NoOp, Empty, PhysicalElementAccess, ResidualFilter, PhysicalStreamOp, PhysicalControlKind,
                            Mutation, Sort>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  PhysicalPipelineOp(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const PhysicalPipelineOp&, const PhysicalPipelineOp&) = default;

 private:
  Form form_;
};
// "no_op", "empty", {"access":{...}}, "residual_filter", {"stream":..},
// {"control":..}, "mutation", "sort"
void write_canonical(CanonicalSink& sink, const PhysicalPipelineOp& op);

// Operators in execution order; the first reads the pipeline's input.
struct PhysicalPipeline {
  AtLeast<PhysicalPipelineOp, 1> ops;
  friend bool operator==(const PhysicalPipeline&, const PhysicalPipeline&) = default;
};
// {"ops":[...]}
void write_canonical(CanonicalSink& sink, const PhysicalPipeline& pipeline);

// The physical operator of one alternative.
class PhysicalExpr {
 public:
  template <std::uint8_t N>
  using Unit = PhysicalUnit<PhysicalExpr, N>;
  using NoOp = Unit<0>;
  using Empty = Unit<1>;
  using ResidualFilter = Unit<4>;
  using ShortestPath = Unit<7>;
  using Sort = Unit<8>;
  using Barrier = Unit<9>;
  using Form = std::variant<NoOp, Empty, PhysicalPipeline, PhysicalElementAccess, ResidualFilter, PhysicalStreamOp,
                            PhysicalControlKind, ShortestPath, Sort, Barrier>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  PhysicalExpr(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&form_);
  }
  friend bool operator==(const PhysicalExpr&, const PhysicalExpr&) = default;

 private:
  Form form_;
};
// "no_op", "empty", {"pipeline":{"ops":[..]}}, {"access":{..}},
// "residual_filter", {"stream":..}, {"control":..}, "shortest_path", "sort",
// "barrier"
void write_canonical(CanonicalSink& sink, const PhysicalExpr& expr);

// One way to run a memo expression. The digest is computed on
// construction from (expression, delivered properties); the cost takes no
// part in it.
class PhysicalAlternative {
 public:
  PhysicalAlternative(PhysicalExpr expr, DeliveredProperties delivered, CostVector cost);

  // The digest under "physical_alternative:v1" of [expr, delivered].
  static PlanDigest digest_of(const PhysicalExpr& expr, const DeliveredProperties& delivered);

  const PhysicalExpr& expr() const { return expr_; }
  const DeliveredProperties& delivered() const { return delivered_; }
  // The cost of this operator alone, without its memo expression's inputs.
  const CostVector& cost() const { return cost_; }
  PlanDigest digest() const { return digest_; }

  friend bool operator==(const PhysicalAlternative&, const PhysicalAlternative&) = default;

 private:
  PhysicalExpr expr_;
  DeliveredProperties delivered_;
  CostVector cost_;
  PlanDigest digest_;
};

}  // namespace quarn::planner
