// SelectableRunRoot: one converted batch-entry root, the logical expression
// together with its digest under "selected_logical_run_root:v1". The digest
// keys the run-root caches, so structurally equal roots built through
// different paths have equal digests.
//
// Thread-safety: plain values.
#pragma once

#include "planner/digest/plan_digest.h"
#include "planner/logical/logical_expr.h"

namespace quarn::planner {

struct SelectableRunRoot {
  LogicalExpr expr;
  PlanDigest digest;

  // The expression with its digest computed.
  static SelectableRunRoot create(LogicalExpr expr) {
    const PlanDigest digest = PlanDigest::for_tagged_value(DigestTag::SelectedLogicalRunRoot, expr);
    return SelectableRunRoot{std::move(expr), digest};
  }
  friend bool operator==(const SelectableRunRoot&, const SelectableRunRoot&) = default;
};

}  // namespace quarn::planner
