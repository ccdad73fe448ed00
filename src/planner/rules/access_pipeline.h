// The access pipeline rules: a leading filter pushed into the access, the
// first order dropped when the access delivers it, a pipeline over `empty`
// collapsed, adjacent filters merged and redundant distincts removed, and
// the implementation of a pipeline none of these changes.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "planner/logical/access_stream.h"
#include "planner/optimizer/rule.h"

namespace quarn::planner::rules {

// The outcome of a pipeline rewrite: every op gone, a new pipeline, or
// nothing (also when the new op list is not a valid pipeline).
struct AccessPipelineRebuild {
  std::variant<std::monostate, AccessPath, AccessPipeline> form;

  // The access alone when `ops` is empty, else the pipeline when it is valid.
  static AccessPipelineRebuild of(AccessPath access, std::vector<StreamPipelineOp> ops);
  RuleResult into_rule_result() &&;
};

// The first rewrite of the simplification rule, or nothing.
std::optional<RuleResult> simplify_pipeline(const AccessPipeline& pipeline);
// The first two adjacent filters as one `and` of both, earlier first.
std::optional<RuleResult> merge_pipeline_filters(const AccessPipeline& pipeline);
// A leading distinct the access makes redundant, or the second of two
// adjacent distincts, dropped.
std::optional<RuleResult> simplify_pipeline_distinct(const AccessPipeline& pipeline);

}  // namespace quarn::planner::rules
