// The planning trace: ordered records of what was planned for each batch
// entry and selected run root. Planning only appends to it; the plan carries
// it to the caller.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarn::planner {

enum class TraceStage : std::uint8_t { Envelope, Selected };

enum class TraceEventKind : std::uint8_t {
  EntryRoot,
  ForeachEntry,
  RunRoot,
  RunRootRule,
  RunRootMemo,
  MemoChild,
  SelectedForeach,
};

// What a record is about, with its detail text where the kind has one
// (the root kind, the rule id, the memo summary, "index=.. group=..").
struct TraceReason {
  TraceEventKind kind;
  std::optional<std::string> detail;
  friend bool operator==(const TraceReason&, const TraceReason&) = default;
};

struct TraceEvent {
  TraceReason reason;
  std::string subject;  // the record's path, never empty
  TraceStage stage;
  TraceEventKind event;
  friend bool operator==(const TraceEvent&, const TraceEvent&) = default;
};

struct PlanningTrace {
  std::vector<TraceEvent> events;  // in recording order
  friend bool operator==(const PlanningTrace&, const PlanningTrace&) = default;
};

}  // namespace quarn::planner
