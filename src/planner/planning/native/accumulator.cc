#include "planner/planning/native/accumulator.h"

#include <algorithm>
#include <limits>

#include "base/try.h"
#include "planner/analysis/prune.h"
#include "planner/planning/native/convert.h"

namespace quarn::planner::native {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return b > max - a ? max : a + b;
}

// Rows left in a window with an end (none when the end is below the start).
std::uint64_t remaining(const AccessWindowRange& window) {
  return *window.end > window.start ? *window.end - window.start : 0;
}

}  // namespace

std::expected<StreamBoundPlan, PlannerError> stream_bound_plan(const ast::StreamBound& bound) {
  auto plan = StreamBoundPlan::from_bound(bound);
  if (!plan) return std::unexpected(plan.error().to_planner_error());
  return std::move(*plan);
}

std::expected<StreamRangePlan, PlannerError> stream_range_plan(const ast::StreamBound& start,
                                                               const ast::StreamBound& end) {
  auto plan = StreamRangePlan::create(start, end);
  if (!plan) return std::unexpected(plan.error().to_planner_error());
  return std::move(*plan);
}

std::expected<StreamPipelineOp, PlannerError> filter_op(const ast::Predicate& predicate) {
  QUARN_TRY(analysis::prune_statically_impossible_branches_inner(predicate));
  ast::Predicate copy = predicate;
  QUARN_TRY(validate_predicate(copy));
  return StreamPipelineOp(StreamPipelineOp::Filter{std::move(copy)});
}

std::optional<AccessWindowRange> NativeAccessStream::take_last_window() {
  if (ops_.empty()) return std::nullopt;
  const auto* window = ops_.back().get_if<StreamPipelineOp::Window>();
  if (window == nullptr) return std::nullopt;
  AccessWindowRange range = window->window;
  ops_.pop_back();
  return range;
}

std::expected<void, PlannerError> NativeAccessStream::filter(const ast::Predicate& predicate) {
  StreamPipelineOp op = QUARN_TRY(filter_op(predicate));
  ops_.push_back(std::move(op));
  return {};
}

std::expected<void, PlannerError> NativeAccessStream::limit(const ast::StreamBound& count) {
  StreamBoundPlan bound = QUARN_TRY(stream_bound_plan(count));
  const std::optional<std::uint64_t> n = bound.literal();
  if (!n) {
    ops_.push_back(StreamPipelineOp::Limit{std::move(bound)});
    return {};
  }
  AccessWindowRange next{0, *n};
  if (const std::optional<AccessWindowRange> last = take_last_window()) {
    const std::uint64_t end = saturating_add(last->start, *n);
    next = {last->start, last->end ? std::min(*last->end, end) : end};
  }
  ops_.push_back(StreamPipelineOp::Window{next});
  return {};
}

std::expected<void, PlannerError> NativeAccessStream::skip(const ast::StreamBound& count) {
  StreamBoundPlan bound = QUARN_TRY(stream_bound_plan(count));
  const std::optional<std::uint64_t> k = bound.literal();
  if (!k) {
    ops_.push_back(StreamPipelineOp::Skip{std::move(bound)});
    return {};
  }
  AccessWindowRange next{*k, std::nullopt};
  if (const std::optional<AccessWindowRange> last = take_last_window()) {
    if (last->end) {
      next = {saturating_add(last->start, std::min(*k, remaining(*last))), last->end};
    } else {
      next = {saturating_add(last->start, *k), std::nullopt};
    }
  }
  if (!next.is_identity()) ops_.push_back(StreamPipelineOp::Window{next});
  return {};
}

std::expected<void, PlannerError> NativeAccessStream::range(const ast::StreamBound& start,
                                                            const ast::StreamBound& end) {
  StreamRangePlan plan = QUARN_TRY(stream_range_plan(start, end));
  const auto* literal = std::get_if<StreamRangePlan::Literal>(&plan.form());
  if (literal == nullptr) {
    ops_.push_back(StreamPipelineOp::Range{std::move(plan)});
    return {};
  }
  AccessWindowRange next{literal->start, literal->end};
  if (const std::optional<AccessWindowRange> last = take_last_window()) {
    if (last->end) {
      const std::uint64_t r = remaining(*last);
      next = {saturating_add(last->start, std::min(literal->start, r)),
              saturating_add(last->start, std::min(literal->end, r))};
    } else {
      next = {saturating_add(last->start, literal->start), saturating_add(last->start, literal->end)};
    }
  }
  ops_.push_back(StreamPipelineOp::Window{next});
  return {};
}

std::expected<AccessStream, PlannerError> NativeAccessStream::into_access_stream() && {
  if (ops_.empty()) return AccessStream(std::move(path_));
  if (ops_.size() == 1) {
    StreamPipelineOp& op = ops_.front();
    if (const auto* f = op.get_if<StreamPipelineOp::Filter>()) {
      return AccessStream(AccessFilter{std::move(path_), f->predicate});
    }
    if (const auto* w = op.get_if<StreamPipelineOp::Window>()) {
      return AccessStream(AccessWindow{std::move(path_), w->window});
    }
    if (const auto* o = op.get_if<StreamPipelineOp::Order>()) {
      return AccessStream(AccessOrder{std::move(path_), o->ordering});
    }
    if (op.get_if<StreamPipelineOp::Distinct>() != nullptr) {
      return AccessStream(AccessDistinct{std::move(path_)});
    }
  }
  auto list = AtLeast<StreamPipelineOp, 1>::try_from_vec(std::move(ops_));
  std::optional<AccessPipeline> pipeline = AccessPipeline::try_new(std::move(path_), std::move(*list));
  if (!pipeline) return std::unexpected(unsupported_plan(kAccessStreamNonCanonical));
  return AccessStream(std::move(*pipeline));
}

}  // namespace quarn::planner::native
