#include "planner/digest/plan_digest.h"

#include "base/program_fault.h"

namespace quarn::planner {

std::string_view tag_text(DigestTag tag) {
  switch (tag) {
    case DigestTag::MemoExpr: return "memo_expr:v2";
    case DigestTag::PhysicalAlternative: return "physical_alternative:v1";
    case DigestTag::SelectedLogicalRunRoot: return "selected_logical_run_root:v1";
    case DigestTag::NodeAccessSource: return "node_access_source:v1";
    case DigestTag::EdgeAccessSource: return "edge_access_source:v1";
    case DigestTag::NodeRangeIntersectionKey: return "node_range_intersection_key:v1";
    case DigestTag::EdgeRangeIntersectionKey: return "edge_range_intersection_key:v1";
    case DigestTag::NodeEqualityRangeProperty: return "node_equality_range_property:v1";
    case DigestTag::EdgeEqualityRangeProperty: return "edge_equality_range_property:v1";
    case DigestTag::NodeEqualityRangeUnionProperty: return "node_equality_range_union_property:v1";
    case DigestTag::EdgeEqualityRangeUnionProperty: return "edge_equality_range_union_property:v1";
  }
  base::program_fault("unknown plan digest tag");
}

}  // namespace quarn::planner
