// The access stream under construction while a chain of source and wrapper
// steps is converted from its source outwards: the access path and the
// stream operations added so far.
//
// Literal windows (limit, skip, range with literal bounds) compose with a
// window that ends the list: the new bounds count from the start of the
// earlier window and never reach past its end, and the earlier window is
// replaced. Any other operation between two windows stops the merge, since
// moving a window across a filter, an order or a dynamic bound changes the
// result. The list is always canonical: no identity window (start 0, no
// end) and no two adjacent windows. Sums saturate at the largest u64.
//
// Filters are checked (pruned for contradictions, then validated) and
// appended as written: they never merge and never move before a window.
//
// Thread-safety: plain values.
#pragma once

#include <expected>
#include <vector>

#include "ast/expr.h"
#include "ast/operand.h"
#include "planner/error/planner_error.h"
#include "planner/logical/access_stream.h"

namespace quarn::planner::native {

// A bound of the query model as a plan: a count, a constant i64 >= 0 as a
// count, or a validated non-constant expression. Any other constant fails
// with "stream bound must be non-negative integer".
std::expected<StreamBoundPlan, PlannerError> stream_bound_plan(const ast::StreamBound& bound);

// The range of a range step; the start is converted first, and two literal
// bounds need start <= end.
std::expected<StreamRangePlan, PlannerError> stream_range_plan(const ast::StreamBound& start,
                                                               const ast::StreamBound& end);

// A `filter` op holding the predicate as written, after the predicate was
// pruned (only its errors matter) and validated.
std::expected<StreamPipelineOp, PlannerError> filter_op(const ast::Predicate& predicate);

class NativeAccessStream {
 public:
  explicit NativeAccessStream(AccessPath path) : path_(std::move(path)) {}
  NativeAccessStream(AccessPath path, std::vector<StreamPipelineOp> ops)
      : path_(std::move(path)), ops_(std::move(ops)) {}

  // Each appends one wrapper; on an error the stream must be dropped.
  std::expected<void, PlannerError> filter(const ast::Predicate& predicate);
  std::expected<void, PlannerError> limit(const ast::StreamBound& count);
  std::expected<void, PlannerError> skip(const ast::StreamBound& count);
  std::expected<void, PlannerError> range(const ast::StreamBound& start, const ast::StreamBound& end);
  // Appends an op that never composes (distinct, order, variables).
  void push(StreamPipelineOp op) { ops_.push_back(std::move(op)); }

  // The narrowest form that holds the stream: the path alone, one filter,
  // window, order or distinct over it, or an access pipeline.
  std::expected<AccessStream, PlannerError> into_access_stream() &&;

  const AccessPath& path() const { return path_; }
  const std::vector<StreamPipelineOp>& ops() const { return ops_; }

 private:
  // The window that ends the list, taken off it; none leaves the list as it was.
  std::optional<AccessWindowRange> take_last_window();

  AccessPath path_;
  std::vector<StreamPipelineOp> ops_;
};

}  // namespace quarn::planner::native
