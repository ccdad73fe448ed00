#include "planner/ir/control_flow.h"

namespace quarn::planner {

std::optional<std::uint64_t> RepeatStopPlan::count() const {
  if (const auto* times = std::get_if<Times>(&form_)) return times->count;
  if (const auto* either = std::get_if<TimesOrUntil>(&form_)) return either->count;
  return std::nullopt;
}

void write_canonical(CanonicalSink& sink, const RepeatStopPlan& stop) {
  std::visit(
      [&](const auto& form) {
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, RepeatStopPlan::MaxDepthOnly>) {
          write_unit_variant(sink, "max_depth_only");
        } else if constexpr (std::is_same_v<T, RepeatStopPlan::Times>) {
          CanonicalVariantRecord(sink, "times").member("count", form.count);
        } else if constexpr (std::is_same_v<T, RepeatStopPlan::Until>) {
          CanonicalVariantRecord(sink, "until").member("predicate", form.predicate);
        } else {
          CanonicalVariantRecord(sink, "times_or_until").member("count", form.count).member("predicate", form.predicate);
        }
      },
      stop.form());
}

void write_canonical(CanonicalSink& sink, const RepeatEmitPlan& emit) {
  if (const auto* after_if = std::get_if<RepeatEmitPlan::AfterIf>(&emit.form())) {
    CanonicalVariantRecord(sink, "after_if").member("predicate", after_if->predicate);
    return;
  }
  switch (std::get<RepeatEmitPlan::Unit>(emit.form())) {
    case RepeatEmitPlan::Unit::None:
      return write_unit_variant(sink, "none");
    case RepeatEmitPlan::Unit::Before:
      return write_unit_variant(sink, "before");
    case RepeatEmitPlan::Unit::After:
      return write_unit_variant(sink, "after");
    case RepeatEmitPlan::Unit::All:
      return write_unit_variant(sink, "all");
  }
}

void write_canonical(CanonicalSink& sink, const ShortestPathPlan& plan) {
  CanonicalRecord record(sink);
  record.member("source", plan.source).member("target", plan.target);
  if (plan.label) record.member("label", *plan.label);
  record.member("direction", ast::json_name(plan.direction)).member("max_depth", plan.max_depth);
}

}  // namespace quarn::planner
