// Recording the planning trace: one record per batch entry when the
// envelope is checked, and per selected run root (with its rule, memo
// provenance and memo children, then its nested roots) just before
// lowering. Records are addressed by paths built from the batch structure:
// "entry[1].body[0].root", "selected.entry[0].root.memo.child[1]".
//
// Thread-safety: functions over a trace owned by one planning call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ast/batch.h"
#include "planner/exec/selected_plan.h"
#include "planner/planning/trace.h"

namespace quarn::planner::trace {

// Appends a record; an empty subject drops it.
void push(PlanningTrace& trace, std::string subject, TraceStage stage, TraceReason reason);

// The envelope records of `entries` under `prefix` ("entry" at the top).
void push_entries(PlanningTrace& trace, std::string_view prefix, const std::vector<ast::BatchEntry>& entries);

// The run root kind a trace names: "alternative", "mutation", "index_ddl",
// "branch", "repeat", "shortest_path", "pipeline" or "terminal".
std::string_view run_root_kind(const SelectedExecutableRunRoot& root);

// The records of one selected run root at `path`, then of its nested roots.
void push_run_root_at(PlanningTrace& trace, const std::string& path, const SelectedExecutableRunRoot& root);
// A selected for_each entry at position `index` under `prefix`, then its body.
void push_foreach(PlanningTrace& trace, std::string_view prefix, std::size_t index, const SelectedForEachBatch& entry);
// The selected records of `entries` under `prefix` ("selected.entry").
void push_selected_entries(PlanningTrace& trace, std::string_view prefix,
                           const SelectedExecutableBatchEntries& entries);

}  // namespace quarn::planner::trace
