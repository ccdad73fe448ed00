// Validation of a step DAG and its order into execution stages.
//
// `execution_order` first builds a ValidatedStepIndex, which rejects every
// structural fault with its own ExecPlanError (checks in a fixed order, the
// first failure wins), then groups the steps into stages: a step alone, or
// steps that may run concurrently. The result depends only on the steps and
// their ids, never on the order of the step list.
//
// No check recurses: deep chains and wide fan-ins are walked with explicit
// work lists.
//
// Thread-safety: stateless functions.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "planner/exec/exec_plan.h"

namespace quarn::planner {

// Every step of a DAG exactly once, by ascending id, after all checks passed.
class ValidatedStepIndex {
 public:
  // Checks, in order: duplicate ids, the root, the contracts of each step,
  // cycles, steps unreachable from the root.
  static std::expected<ValidatedStepIndex, ExecPlanError> create(std::span<const ExecStep> steps, ExecStepId root);

  ExecStepId root() const { return root_; }
  // Steps by ascending id.
  const std::vector<const ExecStep*>& steps() const { return by_id_; }
  // The position of `id` in steps(), or nothing.
  std::optional<std::size_t> find(ExecStepId id) const;

 private:
  ValidatedStepIndex(std::vector<const ExecStep*> by_id, std::vector<ExecStepId> ids, ExecStepId root)
      : by_id_(std::move(by_id)), ids_(std::move(ids)), root_(root) {}

  std::expected<void, ExecPlanError> validate_step_contracts() const;
  std::expected<void, ExecPlanError> reject_cycles() const;
  std::expected<void, ExecPlanError> reject_unreachable_steps() const;
  // Marks the root and every step reachable from it through dependencies.
  std::vector<bool> collect_reachable() const;
  // Whether `target` is one of `dependencies` or reachable through them.
  bool dependency_reachable_inner(std::span<const ExecStepId> dependencies, ExecStepId target) const;

  std::vector<const ExecStep*> by_id_;
  std::vector<ExecStepId> ids_;  // the ids of by_id_, searched without touching the steps
  ExecStepId root_;
};

std::expected<ExecExecutionOrder, ExecPlanError> execution_order(std::span<const ExecStep> steps, ExecStepId root);

}  // namespace quarn::planner
