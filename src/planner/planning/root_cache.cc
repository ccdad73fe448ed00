#include "planner/planning/root_cache.h"

namespace quarn::planner {

std::size_t PendingSelectedRunRoots::push_or_reuse(PendingSelectedRunRoot root) {
  std::vector<std::size_t>& bucket = by_digest_[root.digest];
  for (const std::size_t index : bucket) {
    if (index < roots_.size() && roots_[index].digest == root.digest && roots_[index].expr == root.expr) return index;
  }
  const std::size_t index = roots_.size();
  roots_.push_back(std::move(root));
  bucket.push_back(index);
  return index;
}

std::optional<PendingSelectedRunRoots::OptimizerBatch> PendingSelectedRunRoots::into_optimizer_batch() && {
  std::vector<LogicalExpr> exprs;
  exprs.reserve(roots_.size());
  for (const PendingSelectedRunRoot& root : roots_) exprs.push_back(root.expr);
  std::optional<AtLeast<LogicalExpr, 1>> list = AtLeast<LogicalExpr, 1>::try_from_vec(std::move(exprs));
  if (!list) return std::nullopt;
  by_digest_.clear();
  return OptimizerBatch{std::move(roots_), *std::move(list)};
}

std::expected<OptimizedSelectedRunRoots, OptimizedSelectedRunRoots::CountMismatch> OptimizedSelectedRunRoots::create(
    std::vector<SelectedRunRoot> roots, std::size_t pending) {
  if (roots.size() != pending) return std::unexpected(CountMismatch{pending, roots.size()});
  OptimizedSelectedRunRoots optimized;
  optimized.slots_.reserve(roots.size());
  for (SelectedRunRoot& root : roots) optimized.slots_.push_back(Slot{std::move(root), false});
  return optimized;
}

std::optional<SelectedRunRoot> OptimizedSelectedRunRoots::use(std::size_t index) {
  if (index >= slots_.size()) return std::nullopt;
  Slot& slot = slots_[index];
  if (!slot.used) {
    slot.used = true;
    return slot.root;
  }
  SelectedRunRoot copy = slot.root;
  copy.stats = PlanningStats{.cost = slot.root.stats.cost};
  return copy;
}

}  // namespace quarn::planner
