// Steps for plans built by hand, as the interpreter's tests do before the
// lowering exists: schedule Any, condition Always, default delivered
// properties and the neutral cost unless the caller changes them.
//
// Thread-safety: stateless functions.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "planner/exec/exec_plan.h"

namespace quarn::planner {

// REQUIRES: id != 0 (a program fault otherwise: hand-built ids are constants).
ExecStepId exec_step_id(std::uint64_t id);

// A step with the given id, operation and dependencies and every other field
// at its neutral value.
ExecStep hand_built_step(std::uint64_t id, ExecOp op, std::initializer_list<std::uint64_t> dependencies = {});

}  // namespace quarn::planner
