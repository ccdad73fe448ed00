// The envelope of a request: the rules a read or write batch as a whole
// must satisfy, the variables it returns, and the trace records of its
// entries.
//
// A write batch refuses the read-only steps `bind` and `project_bindings`
// anywhere on an entry's chain or in its sub-traversals; the read envelope
// checks no steps. Then the returned names must be non-empty and distinct.
//
// The walks recurse once per step and sub-traversal; chains are bounded by
// the request reader's nesting budget.
//
// Thread-safety: pure functions.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast_node.h"
#include "ast/batch.h"
#include "planner/error/planner_error.h"
#include "planner/exec/exec_plan.h"
#include "planner/planning/trace.h"

namespace quarn::planner {

struct PlanEnvelope {
  PlanningTrace trace;
  ReturnPlan return_plan;
  bool write = false;

  static std::expected<PlanEnvelope, PlannerError> read(const ast::ReadBatch& batch);
  static std::expected<PlanEnvelope, PlannerError> write_batch(const ast::WriteBatch& batch);
};

std::expected<void, PlannerError> validate_write_entries(const std::vector<ast::BatchEntry>& entries);
std::expected<void, PlannerError> validate_write_root(const ast::AstNode& root);

std::expected<ReturnPlan, PlannerError> return_plan(const std::vector<std::string>& returns);

// The name of an entry root's step kind in the trace: the step's JSON name,
// except `add_e` ("add_edge"), and `add_n`, `inject` and `drop_edge_by_id`,
// which name the form without an input apart ("add_node_source", ...).
std::string_view ast_root_kind(const ast::AstNode& root);

}  // namespace quarn::planner
