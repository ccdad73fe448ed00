// Turns the input bytes into a batch of small logical roots and a few
// scripted rules (rewrites to leaves and to repeats, which make new and
// cyclic groups, physical alternatives, declines), then explores twice on a
// manual clock. Both runs must give the same result; memo groups,
// expressions and alternative ids run without gaps; root_cost equals a
// recomputed root summary; and every group's selection equals that of a
// plain selection that never reuses a failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "planner/optimizer/driver.h"
#include "planner/optimizer/selection.h"
#include "fuzz_bytes.h"

namespace {

using namespace quarn::planner;

using fuzzing::Bytes;

LogicalExpr leaf(std::uint64_t n) { return VariableSource{std::string(1, static_cast<char>('a' + n % 5))}; }

LogicalExpr repeat(LogicalExpr input, LogicalExpr body) {
  return RootRepeat{std::move(input), RepeatPlan<LogicalExpr>{std::move(body), RepeatStopPlan::MaxDepthOnly{},
                                                              RepeatEmitPlan::Unit::None, 2}};
}

LogicalExpr tree(Bytes& in, int depth) {
  const std::uint8_t b = in.byte();
  if (depth == 0 || b % 3 == 0) return leaf(b / 3);
  LogicalExpr input = tree(in, depth - 1);
  return repeat(std::move(input), tree(in, depth - 1));
}

// A rule whose answer depends only on its script and the expression.
class ScriptRule final : public OptimizerRule {
 public:
  ScriptRule(int index, std::uint8_t script)
      : metadata_{RuleId(*NonEmptyString::try_new("rule" + std::to_string(index))), RuleKind::Exploration,
                  RuleApplicability::any()},
        script_(script) {}

  const RuleMetadata& metadata() const override { return metadata_; }
  RuleResult apply(const RuleContext& context) const override {
    const std::uint64_t h = PlanDigest::for_tagged_value(DigestTag::MemoExpr, context.expr).value();
    const std::uint64_t pick = (h >> 7) + script_;
    switch ((script_ + h) % 5) {
      case 0:
        return RuleResult::NotApplicable{};
      case 1:
        return RuleResult::Declined{"no"};
      case 2: {
        std::vector<PhysicalAlternative> alternatives;
        for (std::uint64_t i = 0; i <= pick % 3; ++i) {
          CostVector cost;
          cost.latency = (pick >> (4 * i)) % 16;
          cost.peak_memory = (pick >> 13) % 4;
          DeliveredProperties delivered;
          delivered.cardinality.lower = (pick >> (3 * i)) % 3;
          alternatives.emplace_back(PhysicalExpr::NoOp{}, delivered, cost);
        }
        return RuleResult::PhysicalAlternatives{std::move(alternatives)};
      }
      case 3:
        return RuleResult::LogicalAlternatives{{leaf(pick)}};
      default:
        return RuleResult::LogicalAlternatives{{repeat(leaf(pick), leaf(pick >> 3))}};
    }
  }

 private:
  RuleMetadata metadata_;
  std::uint8_t script_;
};

// Selection as plainly stated: successes cached, failures always recomputed.
class PlainSelection {
 public:
  explicit PlainSelection(const OptimizationResult& result) : result_(result) {}

  // The chosen entry's id and total, or the error's message.
  std::string select(MemoGroupId group) {
    if (auto hit = cache_.find(group); hit != cache_.end()) return hit->second;
    if (result_.memo.group(group) == nullptr) return "!memo group " + std::to_string(group.value()) + " is missing";
    if (!visiting_.insert(group).second) {
      return "!recursive physical selection cycle at memo group " + std::to_string(group.value());
    }
    std::string out = in_group(group);
    visiting_.erase(group);
    if (out[0] != '!') cache_.emplace(group, out);
    return out;
  }

 private:
  std::string in_group(MemoGroupId group) {
    const GroupAlternatives* alternatives = result_.alternatives_of(group);
    const std::string name = "memo group " + std::to_string(group.value());
    if (alternatives == nullptr || alternatives->alternatives.empty()) return "!" + name + " has no physical alternatives";
    std::optional<std::pair<const PhysicalAlternativeEntry*, CostVector>> best;
    std::optional<std::string> first_error;
    for (const PhysicalAlternativeEntry& entry : alternatives->alternatives) {
      CostVector total = entry.alternative.cost();
      std::optional<std::string> error;
      for (MemoGroupId child : result_.memo.expression(entry.expression)->expression.children.groups) {
        const std::string s = select(child);
        if (s[0] == '!') {
          error = "!" + name + " child group " + std::to_string(child.value()) + " selection failed: " + s.substr(1);
          break;
        }
        total = CostVector::sequential(total, costs_.at(s));
      }
      if (error) {
        if (!first_error) first_error = error;
        continue;
      }
      if (!best || total < best->second ||
          (total == best->second && entry.alternative.digest() < best->first->alternative.digest())) {
        best = {&entry, total};
      }
    }
    if (!best) return *first_error;
    const std::string key = std::to_string(group.value()) + "/" + std::to_string(best->first->id.value());
    costs_[key] = best->second;
    return key;
  }

  const OptimizationResult& result_;
  std::map<MemoGroupId, std::string> cache_;
  std::map<std::string, CostVector> costs_;
  std::set<MemoGroupId> visiting_;
};

std::string describe(const OptimizationResult& result) {
  std::string out = std::to_string(static_cast<int>(result.stop)) + ";" +
                    std::to_string(result.stats.memo_groups) + "," + std::to_string(result.stats.memo_expressions) +
                    "," + std::to_string(result.stats.rule_applications) + "," +
                    std::to_string(result.stats.declined) + "," + std::to_string(result.stats.physical_alternatives) +
                    "," + std::to_string(result.stats.root_cost.latency) + ";";
  for (MemoGroupId root : result.roots) out += std::to_string(root.value()) + ",";
  for (const GroupAlternatives& group : result.group_alternatives) {
    out += "|" + std::to_string(group.group.value());
    for (const PhysicalAlternativeEntry& entry : group.alternatives) {
      out += ":" + std::to_string(entry.id.value()) + "@" + std::to_string(entry.expression.value()) + "#" +
             std::to_string(entry.alternative.digest().value());
    }
  }
  return out;
}

void check(const OptimizationResult& result) {
  const Memo& memo = result.memo;
  if (result.stats.memo_groups != memo.group_count() || result.stats.memo_expressions != memo.expression_count()) {
    std::abort();
  }
  for (std::uint64_t id = 1; id <= memo.group_count(); ++id) {
    if (memo.group(MemoGroupId(id)) == nullptr) std::abort();
  }
  for (std::uint64_t id = 1; id <= memo.expression_count(); ++id) {
    if (memo.expression(MemoExpressionId(id)) == nullptr) std::abort();
  }
  std::uint64_t alternatives = 0;
  if (result.group_index.size() != result.group_alternatives.size()) std::abort();
  for (std::size_t i = 0; i < result.group_alternatives.size(); ++i) {
    const GroupAlternatives& group = result.group_alternatives[i];
    if (result.group_index.at(group.group) != i) std::abort();
    if (i > 0 && !(result.group_alternatives[i - 1].group < group.group)) std::abort();
    for (std::size_t k = 0; k < group.alternatives.size(); ++k) {
      if (group.alternatives[k].id.value() != k + 1) std::abort();
    }
    alternatives += group.alternatives.size();
  }
  if (alternatives != result.stats.physical_alternatives) std::abort();
  const RootSelectionSummary summary = root_selection_summary(result);
  if (result.stats.root_cost != summary.all_selected_cost().value_or(CostVector::neutral())) std::abort();

  SelectionSession session(result);
  PlainSelection plain(result);
  for (std::uint64_t id = 0; id <= memo.group_count() + 1; ++id) {
    const MemoGroupId group(id);
    const auto selected = session.best_default_selection(group);
    const std::string expected = plain.select(group);
    if (!session.visiting().empty()) std::abort();
    const std::string got = selected ? std::to_string(id) + "/" + std::to_string(selected->entry->id.value())
                                     : "!" + selected.error().message();
    if (got != expected) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  std::vector<ScriptRule> rules;
  const int rule_count = 1 + in.byte() % 4;
  for (int i = 0; i < rule_count; ++i) rules.emplace_back(i, in.byte());
  OptimizerConfig config;
  config.limits.max_memo_groups = 1 + in.byte() % 40;
  config.limits.max_memo_expressions = 1 + in.byte() % 80;
  config.limits.max_rule_applications = in.byte() * 2;
  config.limits.max_alternatives_per_group = in.byte() % 33;
  const int root_count = 1 + in.byte() % 3;
  std::vector<LogicalExpr> roots;
  for (int i = 0; i < root_count; ++i) roots.push_back(tree(in, 3));

  std::vector<const OptimizerRule*> pointers;
  for (const ScriptRule& rule : rules) pointers.push_back(&rule);
  const RuleSchedule schedule = RuleSchedule::create(*OptimizerRuleRegistry::try_from_rules(pointers), RuleFeatureTests::none());
  quarn::base::ManualClock clock;
  auto first = optimize_many(schedule, *AtLeast<LogicalExpr, 1>::try_from_vec(roots), config, clock);
  auto second = optimize_many(schedule, *AtLeast<LogicalExpr, 1>::try_from_vec(roots), config, clock);
  if (!first || !second) std::abort();
  if (describe(*first) != describe(*second)) std::abort();
  check(*first);
  return 0;
}
