// A plan as text, one line per step, stage by stage: the form the golden
// plan files hold. Payloads are shown in their canonical JSON where they
// have one, else in their debug form; nested subplans (branch, repeat,
// for_each bodies) follow their step, indented. The planning trace ends the
// text.
#pragma once

#include <fmt/format.h>

#include <string>
#include <variant>

#include "ast/canonical_json.h"
#include "base/overloaded.h"
#include "planner/exec/exec_plan.h"

namespace quarn::planner::testing {

// The canonical JSON of `value`, or its debug form.
template <class T>
std::string value_text(const T& value) {
  if constexpr (requires(CanonicalSink& sink) { write_canonical(sink, value); }) {
    return ast::canonical_json(value);
  } else {
    return ast::debug_string(value);
  }
}

template <class K>
std::string leaf_text(const ExecElementAccessPlan<K>& plan) {
  using P = ExecElementAccessPlan<K>;
  return std::visit(
      [](const auto& leaf) -> std::string {
        using L = std::remove_cvref_t<decltype(leaf)>;
        if constexpr (std::is_same_v<L, typename P::Empty>) {
          return "empty";
        } else if constexpr (std::is_same_v<L, typename P::AllScan>) {
          return "all_scan";
        } else if constexpr (std::is_same_v<L, typename P::FromParam>) {
          return "from_param " + value_text(leaf.param);
        } else if constexpr (std::is_same_v<L, typename P::FromVar>) {
          return "from_var " + value_text(leaf.variable);
        } else if constexpr (std::is_same_v<L, typename P::LabelScan>) {
          return "label_scan " + value_text(leaf.label);
        } else if constexpr (std::is_same_v<L, typename P::EqualityIndex>) {
          return fmt::format("equality_index {} {}{}", value_text(leaf.key), value_text(leaf.value),
                             leaf.unique ? " unique" : "");
        } else if constexpr (std::is_same_v<L, typename P::RangeIndex>) {
          return fmt::format("range_index {} {}", value_text(leaf.key), value_text(leaf.range));
        } else if constexpr (std::is_same_v<L, typename P::VectorSearch>) {
          return fmt::format("vector_search {} index={} k={} query={}", value_text(leaf.key),
                             value_text(leaf.index), value_text(leaf.k), value_text(leaf.query_vector));
        } else {
          return fmt::format("text_search {} index={} k={} query={}", value_text(leaf.key), value_text(leaf.index),
                             value_text(leaf.k), value_text(leaf.query_text));
        }
      },
      plan.form());
}

inline std::string access_text(const ExecAccessPlan& access) {
  return std::visit(base::Overloaded{[](const ExecNodeAccessPlan& p) { return "node " + leaf_text(p); },
                                     [](const ExecEdgeAccessPlan& p) { return "edge " + leaf_text(p); },
                                     [](const ExecLimitedAccessPlan& p) {
                                       return std::visit([](const auto& a) { return access_text(ExecAccessPlan(a)); },
                                                         p.access) +
                                              fmt::format(" limit={}", p.limit.value());
                                     }},
                    access);
}

inline std::string ids_text(const std::vector<ExecStepId>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i].value());
  return out + "]";
}

inline std::string condition_text(const ExecStepCondition& condition) {
  return std::visit(base::Overloaded{[](const ExecStepCondition::Always&) { return std::string("always"); },
                                     [](const BatchVariableConditionPlan& c) { return value_text(c); },
                                     [](const ExecStepCondition::PreviousResultNotEmpty& c) {
                                       return fmt::format("previous_not_empty({})", c.step.value());
                                     }},
                    condition.form());
}

inline std::string schedule_text(const ExecSchedule& schedule) {
  return std::visit(base::Overloaded{[](const ExecSchedule::Any&) { return std::string("any"); },
                                     [](const ExecSchedule::Serial&) { return std::string("serial"); },
                                     [](const ExecSchedule::Parallel& p) {
                                       return fmt::format("parallel(width={}{})", p.width.value(),
                                                          p.independent_branches ? ",independent" : "");
                                     }},
                    schedule.form());
}

void append_steps(std::string& out, const std::string& indent, const std::vector<ExecStep>& steps,
                  const ExecExecutionOrder& order);

inline void append_subplan(std::string& out, const std::string& indent, const std::string& title,
                           const ExecutableSubplan& subplan) {
  out += fmt::format("{}{} root={}\n", indent, title, subplan.root().value());
  append_steps(out, indent + "  ", subplan.steps(), subplan.stages());
}

// The payload of an operation and the subplans it holds.
inline std::string payload_text(const ExecOp& op, std::string& nested, const std::string& indent) {
  return std::visit(
      [&](const auto& form) -> std::string {
        using F = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<F, ExecOp::Source>) {
          return access_text(*form.access);
        } else if constexpr (std::is_same_v<F, ExecOp::Filter>) {
          return value_text(form.predicate);
        } else if constexpr (std::is_same_v<F, ExecOp::Limit> || std::is_same_v<F, ExecOp::Skip>) {
          return value_text(form.count);
        } else if constexpr (std::is_same_v<F, ExecOp::Range>) {
          return value_text(form.range);
        } else if constexpr (std::is_same_v<F, ExecOp::OrderBy>) {
          return value_text(form.keys);
        } else if constexpr (std::is_same_v<F, ExecOp::Variable>) {
          static constexpr const char* kKinds[] = {"source_inject", "as",     "store",  "select",
                                                   "bind",          "inject", "within", "without"};
          return fmt::format("{} {}", kKinds[static_cast<int>(form.op.kind)], value_text(form.op.variable));
        } else if constexpr (std::is_same_v<F, ExecOp::Merge>) {
          static constexpr const char* kModes[] = {"point_id_batches", "union", "intersection"};
          return kModes[static_cast<int>(form.mode)];
        } else if constexpr (std::is_same_v<F, ExecOp::Reserved>) {
          return value_text(form.op);
        } else if constexpr (std::is_same_v<F, ExecOp::Barrier>) {
          return form.label;
        } else if constexpr (std::is_same_v<F, ExecOp::ForEach>) {
          append_subplan(nested, indent + "  ", "body", *form.body);
          return value_text(form.param);
        } else if constexpr (std::is_same_v<F, ExecOp::Repeat>) {
          append_subplan(nested, indent + "  ", "body", *form.plan.body);
          return fmt::format("max_depth={}", form.plan.max_depth);
        } else if constexpr (std::is_same_v<F, ExecOp::Mutation>) {
          // The input slots are markers; the rows come from the dependencies.
          static constexpr const char* kKinds[] = {"add_node",         "add_edge",  "set_property",
                                                   "remove_property",  "drop",      "drop_edge",
                                                   "drop_edge_labeled", "drop_edge_by_id"};
          std::string text = kKinds[form.plan.form().index()];
          std::visit(
              [&](const auto& m) {
                if constexpr (requires { m.label; }) text += " label=" + value_text(m.label);
                if constexpr (requires { m.name; }) text += " name=" + value_text(m.name);
                if constexpr (requires { m.to; }) text += " to=" + value_text(m.to);
                if constexpr (requires { m.properties; }) text += " properties=" + value_text(m.properties);
                if constexpr (requires { m.value; }) text += " value=" + value_text(m.value);
                if constexpr (requires { m.edges; }) text += " edges=" + value_text(m.edges);
              },
              form.plan.form());
          return text;
        } else if constexpr (std::is_same_v<F, ExecOp::Branch>) {
          std::visit(
              [&](const auto& branch) {
                using B = std::remove_cvref_t<decltype(branch)>;
                if constexpr (requires { branch.plans; }) {
                  for (const ExecutableSubplan& plan : branch.plans) append_subplan(nested, indent + "  ", "branch", plan);
                } else if constexpr (requires { branch.else_plan; }) {
                  append_subplan(nested, indent + "  ", "then", *branch.then_plan);
                  append_subplan(nested, indent + "  ", "else", *branch.else_plan);
                } else if constexpr (requires { branch.then_plan; }) {
                  append_subplan(nested, indent + "  ", "then", *branch.then_plan);
                } else {
                  static_cast<void>(sizeof(B));
                  append_subplan(nested, indent + "  ", "optional", *branch.plan);
                }
              },
              form.plan.form());
          return "";
        } else if constexpr (requires { form.plan; }) {
          return value_text(form.plan);
        } else {
          return "";
        }
      },
      op.form());
}

inline void append_steps(std::string& out, const std::string& indent, const std::vector<ExecStep>& steps,
                         const ExecExecutionOrder& order) {
  for (std::size_t s = 0; s < order.size(); ++s) {
    out += fmt::format("{}stage {} {}\n", indent, s, ast::debug_string(order[s]));
    for (const ExecStepId id : order[s].iter()) {
      for (const ExecStep& step : steps) {
        if (step.id != id) continue;
        std::string nested;
        const std::string payload = payload_text(step.op, nested, indent);
        out += fmt::format("{}  step {} {} {} deps={} cond={} schedule={} out={} delivered={} cost={}\n", indent,
                           step.id.value(), step.op.display_name(), payload, ids_text(step.dependencies),
                           condition_text(step.condition), schedule_text(step.schedule),
                           step.output_variable ? step.output_variable->view() : "-", value_text(step.delivered),
                           ast::debug_string(step.cost));
        out += nested;
      }
    }
  }
}

inline std::string trace_text(const PlanningTrace& trace) {
  static constexpr const char* kKinds[] = {"entry_root", "foreach_entry",    "run_root",        "run_root_rule",
                                           "run_root_memo", "memo_child", "selected_foreach"};
  std::string out;
  for (const TraceEvent& event : trace.events) {
    out += fmt::format("{} {} {}{}\n", event.stage == TraceStage::Envelope ? "envelope" : "selected",
                       kKinds[static_cast<int>(event.event)], event.subject,
                       event.reason.detail ? " " + *event.reason.detail : "");
  }
  return out;
}

inline std::string plan_text(const ExecutablePlan& plan) {
  std::string out = fmt::format("mode {}\n", plan.mode() == PlanMode::Write ? "write" : "read");
  out += "returns " + (plan.return_plan() ? value_text(*plan.return_plan()) : std::string("none")) + "\n";
  out += fmt::format("root {}\n", plan.root().value());
  append_steps(out, "", plan.steps(), plan.execution_order());
  out += "trace\n";
  return out + trace_text(plan.planning_trace());
}

}  // namespace quarn::planner::testing
