#include "planner/planning/trace_record.h"

#include <fmt/format.h>

#include <memory>
#include <utility>
#include <variant>

#include "base/overloaded.h"
#include "planner/planning/envelope.h"

namespace quarn::planner::trace {
namespace {

TraceReason reason(TraceEventKind kind, std::optional<std::string> detail = std::nullopt) {
  return TraceReason{kind, std::move(detail)};
}

template <class Entry>
void push_selected_entry(PlanningTrace& trace, std::string_view prefix, std::size_t index, const Entry& entry) {
  std::visit(base::Overloaded{[&](const SelectedForEachBatch& each) { push_foreach(trace, prefix, index, each); },
                              [&](const auto& run) {
                                push_run_root_at(trace, fmt::format("{}[{}].root", prefix, index), run->root);
                              }},
             entry);
}

// The input root of a mutation, when it has one.
const SelectedExecutableRunRoot* input_of(const MutationInput<SelectedExecutableRunRoot>& input) {
  const auto* from = std::get_if<MutationInput<SelectedExecutableRunRoot>::FromInput>(&input.form());
  return from != nullptr ? &*from->input : nullptr;
}
const SelectedExecutableRunRoot* input_of(const ast::Box<SelectedExecutableRunRoot>& input) { return &*input; }

// The nested run roots of a mutation, branch or repeat, each at its path.
void push_nested(PlanningTrace& trace, const std::string& path, const SelectedExecutableRunRoot& root) {
  auto mutation_input = [](const SelectedMutationPlan& plan) {
    return std::visit([](const auto& m) { return input_of(m.input); }, plan.form());
  };
  const std::string input_path = path + ".input[0].root";
  std::visit(
      base::Overloaded{
          [&](const ast::Box<SelectedRootMutation>& m) {
            if (const SelectedExecutableRunRoot* input = mutation_input(m->mutation)) {
              push_run_root_at(trace, input_path, *input);
            }
          },
          [&](const ast::Box<SelectedRootRepeat>& r) {
            push_run_root_at(trace, input_path, *r->input);
            push_run_root_at(trace, path + ".body.root", *r->repeat.body);
          },
          [&](const ast::Box<SelectedRootBranch>& b) {
            push_run_root_at(trace, input_path, *b->input);
            using B = SelectedBranchPlan;
            std::visit(base::Overloaded{
                           [&](const B::Union& u) {
                             for (std::size_t k = 0; k < u.plans.size(); ++k)
                               push_run_root_at(trace, fmt::format("{}.branch[{}].root", path, k), u.plans[k]);
                           },
                           [&](const B::Coalesce& c) {
                             for (std::size_t k = 0; k < c.plans.size(); ++k)
                               push_run_root_at(trace, fmt::format("{}.branch[{}].root", path, k), c.plans[k]);
                           },
                           [&](const B::Choose& c) { push_run_root_at(trace, path + ".then.root", *c.then_plan); },
                           [&](const B::ChooseElse& c) {
                             push_run_root_at(trace, path + ".then.root", *c.then_plan);
                             push_run_root_at(trace, path + ".else.root", *c.else_plan);
                           },
                           [&](const B::Optional& o) { push_run_root_at(trace, path + ".optional.root", *o.plan); }},
                       b->branch.form());
          },
          [](const auto&) {}},
      root.form());
}

}  // namespace

void push(PlanningTrace& trace, std::string subject, TraceStage stage, TraceReason why) {
  if (subject.empty()) return;
  const TraceEventKind kind = why.kind;
  trace.events.push_back(TraceEvent{std::move(why), std::move(subject), stage, kind});
}

void push_entries(PlanningTrace& trace, std::string_view prefix, const std::vector<ast::BatchEntry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string path = fmt::format("{}[{}]", prefix, i);
    std::visit(base::Overloaded{
                   [&](const std::unique_ptr<ast::NamedQuery>& query) {
                     push(trace, path + ".root", TraceStage::Envelope,
                          reason(TraceEventKind::EntryRoot, std::string(ast_root_kind(*query->root))));
                   },
                   [&](const ast::ForEach& each) {
                     push(trace, path, TraceStage::Envelope, reason(TraceEventKind::ForeachEntry));
                     push_entries(trace, path + ".body", each.body);
                   }},
               entries[i].form);
  }
}

std::string_view run_root_kind(const SelectedExecutableRunRoot& root) {
  static constexpr std::string_view kNames[] = {"alternative", "mutation",      "index_ddl", "branch",
                                                "repeat",      "shortest_path", "pipeline",  "terminal"};
  static_assert(std::size(kNames) == std::variant_size_v<SelectedExecutableRunRoot::Form>);
  return kNames[root.form().index()];
}

void push_run_root_at(PlanningTrace& trace, const std::string& path, const SelectedExecutableRunRoot& root) {
  const SelectedRootProvenance& provenance = root.provenance();
  push(trace, path, TraceStage::Selected, reason(TraceEventKind::RunRoot, std::string(run_root_kind(root))));
  push(trace, path + ".rule", TraceStage::Selected,
       reason(TraceEventKind::RunRootRule, std::string(provenance.rule.text())));
  push(trace, path + ".memo", TraceStage::Selected, reason(TraceEventKind::RunRootMemo, provenance.memo_summary()));
  const std::vector<MemoGroupId>& children = provenance.children.groups;
  for (std::size_t k = 0; k < children.size(); ++k) {
    push(trace, fmt::format("{}.memo.child[{}]", path, k), TraceStage::Selected,
         reason(TraceEventKind::MemoChild, fmt::format("index={} group={}", k, children[k].value())));
  }
  push_nested(trace, path, root);
}

void push_foreach(PlanningTrace& trace, std::string_view prefix, std::size_t index, const SelectedForEachBatch& entry) {
  const std::string subject = fmt::format("{}[{}]", prefix, index);
  push(trace, subject, TraceStage::Selected, reason(TraceEventKind::SelectedForeach));
  push_selected_entries(trace, subject + ".body", *entry.body);
}

void push_selected_entries(PlanningTrace& trace, std::string_view prefix,
                           const SelectedExecutableBatchEntries& entries) {
  push_selected_entry(trace, prefix, 0, entries.initial);
  for (std::size_t i = 0; i < entries.followups.size(); ++i) {
    push_selected_entry(trace, prefix, i + 1, entries.followups[i]);
  }
}

}  // namespace quarn::planner::trace
