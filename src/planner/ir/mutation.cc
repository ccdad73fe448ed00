#include "planner/ir/mutation.h"

namespace quarn::planner {

namespace {

// The target forms node and edge targets share.
template <class Form>
void write_target(CanonicalSink& sink, const Form& form) {
  std::visit(
      [&](const auto& f) {
        using T = std::remove_cvref_t<decltype(f)>;
        if constexpr (std::is_same_v<T, NodeTargetPlan::All>) {
          write_unit_variant(sink, "all");
        } else if constexpr (std::is_same_v<T, NodeTargetPlan::Empty>) {
          write_unit_variant(sink, "empty");
        } else if constexpr (std::is_same_v<T, NodeTargetPlan::PointIds>) {
          CanonicalVariantRecord(sink, "point_ids").member("ids", f.ids);
        } else if constexpr (std::is_same_v<T, NodeTargetPlan::FromParam>) {
          CanonicalVariantRecord(sink, "from_param").member("param", f.param);
        } else {
          CanonicalVariantRecord(sink, "from_var").member("variable", f.variable);
        }
      },
      form);
}

}  // namespace

std::expected<PropertyAssignments, NonEmptyString> PropertyAssignments::try_from_vec(std::vector<Pair> pairs) {
  auto repeated = first_repeated_key(pairs, [](const Pair& pair) -> const NonEmptyString& { return pair.first; });
  if (repeated) return std::unexpected(std::move(*repeated));
  return PropertyAssignments(std::move(pairs));
}

void write_canonical(CanonicalSink& sink, const PropertyAssignments& assignments) {
  write_canonical_value(sink, assignments.pairs());
}

void write_canonical(CanonicalSink& sink, const NodeTargetPlan& target) { write_target(sink, target.form()); }

void write_canonical(CanonicalSink& sink, const EdgeTargetPlan& target) { write_target(sink, target.form()); }

}  // namespace quarn::planner
