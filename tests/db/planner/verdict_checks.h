// The planner's verdicts on one predicate checked against the run time's
// filter over a set of rows: static truth, impossibility, label scope,
// pruning, the label tautology, and the two access-filter rewrites, each of
// which must return exactly the rows of the plain scan-and-filter. Shared
// by the soundness test and the fuzz target.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ast/canonical_json.h"
#include "planner/analysis/labels.h"
#include "planner/analysis/prune.h"
#include "planner/analysis/scalar_constraints.h"
#include "planner/analysis/scalar_truth.h"
#include "planner/index_plan_evaluator.h"
#include "planner/predicate_generator.h"
#include "planner/rules/access_filter_candidates.h"
#include "planner/rules/access_filter_rules.h"

namespace quarn::testing_support {

struct VerdictStats {
  int decided = 0;    // truth or impossibility known in advance
  int rewritten = 0;  // index rewrites made
};

class VerdictChecker {
 public:
  using Row = PredicateGenerator::Row;
  using NodeAccessPlan = planner::NodeAccessPlan;

  // The catalog of the checks: equality indexes on A.x and A.y, an
  // ascending range index on A.x and a descending one on A.y.
  static planner::catalog::IndexCatalogSnapshot catalog() {
    using namespace planner::catalog;
    IndexCatalogSnapshot catalog;
    for (const char* property : {"x", "y"}) {
      const ScopedPropertyKey key = *ScopedPropertyKey::try_new("A", property);
      catalog.node_equality_indexes.emplace(
          key, NodeEqualityIndexMeta{node_equality_index_id(key), IndexUniqueness::NonUnique});
    }
    const auto asc = *ScopedPropertyDirectionKey::try_new("A", "x", ast::RangeIndexDirection::Asc);
    const auto desc = *ScopedPropertyDirectionKey::try_new("A", "y", ast::RangeIndexDirection::Desc);
    catalog.node_range_indexes.emplace(asc, NodeRangeIndexMeta{node_range_index_id(asc)});
    catalog.node_range_indexes.emplace(desc, NodeRangeIndexMeta{node_range_index_id(desc)});
    return catalog;
  }

  // Rows an index could hold: nested arrays and objects are refused when
  // written under an indexed property.
  static std::vector<Row> indexable(std::vector<Row> rows) {
    std::erase_if(rows, [](const Row& row) {
      return !IndexPlanEvaluator::indexable(row, "x") || !IndexPlanEvaluator::indexable(row, "y");
    });
    return rows;
  }

  // The first verdict a row contradicts, described; nothing when all hold.
  // REQUIRES: `rows` are indexable.
  static std::optional<std::string> check(const ast::Predicate& p, const std::vector<Row>& rows,
                                          const planner::catalog::IndexCatalogSnapshot& catalog,
                                          VerdictStats& stats) {
    namespace analysis = planner::analysis;
    const analysis::Truth truth = analysis::static_predicate_value(p);
    const bool impossible = analysis::predicate_is_statically_impossible(p);
    const auto scope = analysis::label_scope(p);
    const auto pruned = analysis::prune_statically_impossible_branches_inner(p);
    const bool tautological_for_a = analysis::predicate_is_tautological_for_label(p, "A");
    if (truth || impossible) ++stats.decided;
    for (const Row& row : rows) {
      const bool passes = RowEvaluator::holds(p, row);
      if (truth && passes != *truth) return "static truth";
      if (impossible && passes) return "impossibility";
      if (passes && scope) {
        if (std::holds_alternative<analysis::LabelScope::Contradiction>(scope->form)) return "label contradiction";
        const auto* l = std::get_if<analysis::LabelScope::Label>(&scope->form);
        if (l != nullptr && row.at("$label").as_string() != l->label.value()) return "label scope";
      }
      if (tautological_for_a && row.at("$label").as_string() == "A" && !passes) return "label tautology";
      if (pruned) {
        using PP = analysis::PrunedPredicate;
        if (std::holds_alternative<PP::Impossible>(pruned->form) && passes) return "pruned impossible";
        if (std::holds_alternative<PP::AlwaysTrue>(pruned->form) && !passes) return "pruned always true";
        const auto* keep = std::get_if<PP::Keep>(&pruned->form);
        if (keep != nullptr && RowEvaluator::holds(keep->predicate, row) != passes) return "pruned predicate";
      }
    }
    const NodeAccessPlan label_a = NodeAccessPlan::LabelScan{*planner::NonEmptyString::try_new("A")};
    for (const NodeAccessPlan& access : {label_a, NodeAccessPlan(NodeAccessPlan::AllScan{})}) {
      const planner::AccessFilter filter{planner::AccessPath::node(access), p};
      planner::rules::access_filter_has_index_candidate(filter);
      planner::rules::access_filter_has_simplification_candidate(filter);
      if (auto fault = check_rewrite(planner::rules::simplify_access_filter(filter), access, p, rows, "simplification")) {
        return fault;
      }
      const planner::rules::AccessFilterRewrite index = planner::rules::index_access_filter(filter, catalog, 64);
      if (std::holds_alternative<planner::rules::AccessFilterRewrite::Path>(index.form())) {
        return "index rewrite dropped the filter";
      }
      if (std::holds_alternative<planner::rules::AccessFilterRewrite::Pipeline>(index.form())) ++stats.rewritten;
      if (auto fault = check_rewrite(index, access, p, rows, "index rewrite")) return fault;
    }
    return std::nullopt;
  }

 private:
  // The rewrite returns exactly the rows the access yields and `p` keeps.
  static std::optional<std::string> check_rewrite(const planner::rules::AccessFilterRewrite& rewrite,
                                                  const NodeAccessPlan& access, const ast::Predicate& p,
                                                  const std::vector<Row>& rows, const std::string& what) {
    using Rewrite = planner::rules::AccessFilterRewrite;
    const NodeAccessPlan* source = nullptr;
    const ast::Predicate* kept = nullptr;
    if (const auto* path = std::get_if<Rewrite::Path>(&rewrite.form())) {
      source = &*std::get<planner::AccessPath::Node>(path->path.form()).source;
    } else if (const auto* pipeline = std::get_if<Rewrite::Pipeline>(&rewrite.form())) {
      source = &*std::get<planner::AccessPath::Node>(pipeline->pipeline.access().form()).source;
      const auto& ops = pipeline->pipeline.ops();
      const auto* filter = std::get_if<planner::StreamPipelineOp::Filter>(&ops.front().form());
      if (ops.size() != 1 || filter == nullptr) return what + ": not one filter over the new source";
      kept = &filter->predicate;
    } else {
      return std::nullopt;
    }
    for (const Row& row : rows) {
      const bool expected = IndexPlanEvaluator::yields(access, row) && RowEvaluator::holds(p, row);
      const bool got = IndexPlanEvaluator::yields(*source, row) && (kept == nullptr || RowEvaluator::holds(*kept, row));
      if (expected != got) {
        return what + (expected ? " lost a row under " : " added a row under ") + ast::canonical_json(*source);
      }
    }
    return std::nullopt;
  }
};

}  // namespace quarn::testing_support
