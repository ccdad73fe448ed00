// Payloads of the steps that run sub-plans: branches (union, choose,
// coalesce, optional), the repeat loop with its stop and emit rules, and
// shortest path.
//
// `BranchPlan` and `RepeatPlan` are generic over the sub-plan type P, which
// needs equality and a canonical form; the planner uses its logical
// expression. Sub-plans are owned, and copies are deep.
//
// Thread-safety: plain values, thread-compatible.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <variant>

#include "ast/box.h"
#include "ast/element_ref.h"
#include "ast/enums.h"
#include "planner/ir/contracts.h"
#include "planner/ir/expr.h"

namespace quarn::planner {

template <class P>
class BranchPlan {
 public:
  // Every sub-plan's rows. {"union":[...]}
  struct Union {
    AtLeast<P, 2> plans;
    friend bool operator==(const Union&, const Union&) = default;
  };
  // {"choose":{"condition":..,"then_plan":..}}
  struct Choose {
    PredicatePlan condition;
    ast::Box<P> then_plan;
    friend bool operator==(const Choose&, const Choose&) = default;
  };
  // {"choose_else":{"condition":..,"then_plan":..,"else_plan":..}}
  struct ChooseElse {
    PredicatePlan condition;
    ast::Box<P> then_plan;
    ast::Box<P> else_plan;
    friend bool operator==(const ChooseElse&, const ChooseElse&) = default;
  };
  // The rows of the first sub-plan that yields any. {"coalesce":[...]}
  struct Coalesce {
    AtLeast<P, 1> plans;
    friend bool operator==(const Coalesce&, const Coalesce&) = default;
  };
  // {"optional":plan}
  struct Optional {
    ast::Box<P> plan;
    friend bool operator==(const Optional&, const Optional&) = default;
  };
  using Form = std::variant<Union, Choose, ChooseElse, Coalesce, Optional>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  BranchPlan(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const BranchPlan&, const BranchPlan&) = default;

 private:
  Form form_;
};

template <class P>
void write_canonical(CanonicalSink& sink, const BranchPlan<P>& plan) {
  using B = BranchPlan<P>;
  std::visit(
      [&](const auto& form) {
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, typename B::Union>) {
          write_tagged_variant(sink, "union", form.plans);
        } else if constexpr (std::is_same_v<T, typename B::Choose>) {
          CanonicalVariantRecord(sink, "choose").member("condition", form.condition).member("then_plan", form.then_plan);
        } else if constexpr (std::is_same_v<T, typename B::ChooseElse>) {
          CanonicalVariantRecord(sink, "choose_else")
              .member("condition", form.condition)
              .member("then_plan", form.then_plan)
              .member("else_plan", form.else_plan);
        } else if constexpr (std::is_same_v<T, typename B::Coalesce>) {
          write_tagged_variant(sink, "coalesce", form.plans);
        } else {
          write_tagged_variant(sink, "optional", form.plan);
        }
      },
      plan.form());
}

// When rows leave a repeat loop. Counts are at least 1.
class RepeatStopPlan {
 public:
  struct MaxDepthOnly {
    friend bool operator==(const MaxDepthOnly&, const MaxDepthOnly&) = default;
  };
  struct Times {
    std::uint64_t count;
    friend bool operator==(const Times&, const Times&) = default;
  };
  struct Until {
    PredicatePlan predicate;
    friend bool operator==(const Until&, const Until&) = default;
  };
  struct TimesOrUntil {
    std::uint64_t count;
    PredicatePlan predicate;
    friend bool operator==(const TimesOrUntil&, const TimesOrUntil&) = default;
  };
  using Form = std::variant<MaxDepthOnly, Times, Until, TimesOrUntil>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  RepeatStopPlan(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  // The count of `times` and `times_or_until`.
  std::optional<std::uint64_t> count() const;
  friend bool operator==(const RepeatStopPlan&, const RepeatStopPlan&) = default;

 private:
  Form form_;
};
// "max_depth_only", {"times":{"count":n}}, {"until":{"predicate":..}},
// {"times_or_until":{"count":n,"predicate":..}}
void write_canonical(CanonicalSink& sink, const RepeatStopPlan& stop);

// Which rows a repeat loop emits.
class RepeatEmitPlan {
 public:
  enum class Unit : std::uint8_t { None, Before, After, All };
  struct AfterIf {
    PredicatePlan predicate;
    friend bool operator==(const AfterIf&, const AfterIf&) = default;
  };
  using Form = std::variant<Unit, AfterIf>;

  RepeatEmitPlan(Unit unit) : form_(unit) {}                   // NOLINT: implicit by design
  RepeatEmitPlan(AfterIf after_if) : form_(std::move(after_if)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const RepeatEmitPlan&, const RepeatEmitPlan&) = default;

 private:
  Form form_;
};
// "none", "before", "after", "all", {"after_if":{"predicate":..}}
void write_canonical(CanonicalSink& sink, const RepeatEmitPlan& emit);

template <class P>
struct RepeatPlan {
  ast::Box<P> body;
  RepeatStopPlan stop;
  RepeatEmitPlan emit;
  std::uint64_t max_depth;  // at least 1

  // The most iterations the loop runs: max_depth, or the stop rule's count
  // when that is smaller.
  std::uint64_t max_iterations() const {
    const std::optional<std::uint64_t> count = stop.count();
    return count ? std::min(*count, max_depth) : max_depth;
  }
  friend bool operator==(const RepeatPlan&, const RepeatPlan&) = default;
};

// {"body":..,"stop":..,"emit":..,"max_depth":n}
template <class P>
void write_canonical(CanonicalSink& sink, const RepeatPlan<P>& plan) {
  CanonicalRecord(sink)
      .member("body", plan.body)
      .member("stop", plan.stop)
      .member("emit", plan.emit)
      .member("max_depth", plan.max_depth);
}

struct ShortestPathPlan {
  ast::NodeRef source;
  ast::NodeRef target;
  std::optional<NonEmptyString> label;  // absent: any edge label
  ast::ShortestPathDirection direction;
  std::uint64_t max_depth;  // at least 1
  friend bool operator==(const ShortestPathPlan&, const ShortestPathPlan&) = default;
};
// {"source":..,"target":..,"label":S,"direction":..,"max_depth":n}; an
// absent label leaves the member out.
void write_canonical(CanonicalSink& sink, const ShortestPathPlan& plan);

}  // namespace quarn::planner
