#include "planner/exec/exec_plan_error.h"

#include <type_traits>

namespace quarn::planner {

void append_debug(std::string& out, ExecStepId id) { append_debug_tuple(out, "ExecStepId", id.value()); }
void write_canonical(CanonicalSink& sink, ExecStepId id) { ast::write_canonical_u64(sink, id.value()); }

std::string_view display_string(ElementKeyspace keyspace) {
  return keyspace == ElementKeyspace::NodeProperty ? "node_property" : "edge_endpoints";
}
std::string_view debug_name(ElementKeyspace keyspace) {
  return keyspace == ElementKeyspace::NodeProperty ? "NodeProperty" : "EdgeEndpoints";
}
void write_canonical(CanonicalSink& sink, ElementKeyspace keyspace) {
  write_unit_variant(sink, display_string(keyspace));
}
void append_debug(std::string& out, ElementKeyspace keyspace) { out += debug_name(keyspace); }

std::string ExecPlanError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, EmptyMultiGet>) {
          return "multi_get requires at least one key";
        } else if constexpr (std::is_same_v<E, KeyspaceMismatch>) {
          return fmt::format("multi_get keyspace mismatch: expected `{}`, got `{}`", e.expected, e.actual);
        } else if constexpr (std::is_same_v<E, BatchTooLarge>) {
          return fmt::format("multi_get batch has {} keys, max is {}", e.keys, e.max);
        } else if constexpr (std::is_same_v<E, RepeatedOriginalPosition>) {
          return fmt::format("multi_get original input position {} appears more than once", e.position);
        } else if constexpr (std::is_same_v<E, UnsupportedAccessLeaf>) {
          return fmt::format("unsupported simple access leaf for {}", debug_name(e.element));
        } else if constexpr (std::is_same_v<E, DuplicateStepId>) {
          return fmt::format("duplicate exec step id {}", e.id.value());
        } else if constexpr (std::is_same_v<E, MissingRoot>) {
          return fmt::format("missing root exec step {}", e.root.value());
        } else if constexpr (std::is_same_v<E, MissingDependency>) {
          return fmt::format("exec step {} depends on missing step {}", e.step.value(), e.dependency.value());
        } else if constexpr (std::is_same_v<E, SelfDependency>) {
          return fmt::format("exec step {} depends on itself", e.step.value());
        } else if constexpr (std::is_same_v<E, DependencyCycle>) {
          return fmt::format("dependency cycle reaches exec step {}", e.step.value());
        } else if constexpr (std::is_same_v<E, UnreachableStep>) {
          return fmt::format("exec step {} is not reachable from root step {}", e.step.value(), e.root.value());
        } else if constexpr (std::is_same_v<E, StepIdSpaceExhausted>) {
          return "executable DAG step ID space exhausted";
        } else if constexpr (std::is_same_v<E, ParallelTooFewDependencies>) {
          return fmt::format("parallel exec step {} has {} dependencies, expected at least 2", e.step.value(),
                             e.count);
        } else if constexpr (std::is_same_v<E, ConditionOnNonDependency>) {
          return fmt::format("exec step {} has previous-result condition on non-dependency step {}", e.step.value(),
                             e.condition.value());
        } else if constexpr (std::is_same_v<E, EmptyStage>) {
          return fmt::format("execution stage has {} ready steps, expected at least 1", e.ready);
        } else if constexpr (std::is_same_v<E, OrderIncomplete>) {
          return fmt::format("execution order emitted {} steps, expected {}", e.emitted, e.expected);
        } else {
          return fmt::format("unsupported selected executable alternative: {}", e.reason);
        }
      },
      form_);
}

}  // namespace quarn::planner
