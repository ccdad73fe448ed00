#include "planner/ir/batch.h"

namespace quarn::planner {

const NonEmptyString& BatchVariableConditionPlan::variable() const {
  return std::visit([](const auto& form) -> const NonEmptyString& { return form.variable; }, form_);
}

void append_debug(std::string& out, const BatchVariableConditionPlan& condition) {
  std::visit(
      [&](const auto& form) {
        using F = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<F, BatchVariableConditionPlan::VarNotEmpty>) {
          DebugRecord(out, "VarNotEmpty").field("variable", form.variable);
        } else if constexpr (std::is_same_v<F, BatchVariableConditionPlan::VarEmpty>) {
          DebugRecord(out, "VarEmpty").field("variable", form.variable);
        } else {
          DebugRecord(out, "VarMinSize").field("variable", form.variable).field("size", form.size);
        }
      },
      condition.form());
}

void write_canonical(CanonicalSink& sink, const BatchVariableConditionPlan& condition) {
  std::visit(
      [&](const auto& form) {
        using F = std::decay_t<decltype(form)>;
        std::string_view name = "var_not_empty";
        if constexpr (std::is_same_v<F, BatchVariableConditionPlan::VarEmpty>) name = "var_empty";
        if constexpr (std::is_same_v<F, BatchVariableConditionPlan::VarMinSize>) name = "var_min_size";
        sink.write('{');
        ast::write_canonical_string(sink, name);
        sink.write(':');
        CanonicalRecord record(sink);
        record.member("variable", form.variable);
        if constexpr (std::is_same_v<F, BatchVariableConditionPlan::VarMinSize>) record.member("size", form.size);
        record.finish();
        sink.write('}');
      },
      condition.form());
}

}  // namespace quarn::planner
