#include "ast/steps/step_table.h"

#include <array>
#include <cstddef>

#include "base/program_fault.h"

namespace quarn::ast {
namespace {

using json::Member;
using json::Presence;

// Member lists shared by steps of the same layout.
constexpr Member kReference[] = {{"reference"}};
constexpr Member kPredicate[] = {{"predicate"}};
constexpr Member kLabelPropertyTenantValueOptQueryVectorK[] = {
    {"label"}, {"property"}, {"tenant_value", Presence::Optional}, {"query_vector"}, {"k"}};
constexpr Member kLabelPropertyTenantValueOptQueryTextK[] = {
    {"label"}, {"property"}, {"tenant_value", Presence::Optional}, {"query_text"}, {"k"}};
constexpr Member kInputLabelOpt[] = {{"input"}, {"label", Presence::Optional}};
constexpr Member kInput[] = {{"input"}};
constexpr Member kInputPropertyValue[] = {{"input"}, {"property"}, {"value"}};
constexpr Member kInputLabel[] = {{"input"}, {"label"}};
constexpr Member kInputProperty[] = {{"input"}, {"property"}};
constexpr Member kInputPredicate[] = {{"input"}, {"predicate"}};
constexpr Member kInputVariable[] = {{"input"}, {"variable"}};
constexpr Member kInputCount[] = {{"input"}, {"count"}};
constexpr Member kInputStartEnd[] = {{"input"}, {"start"}, {"end"}};
constexpr Member kInputName[] = {{"input"}, {"name"}};
constexpr Member kInputOptVariable[] = {{"input", Presence::Optional}, {"variable"}};
constexpr Member kInputProperties[] = {{"input"}, {"properties"}};
constexpr Member kInputPropertiesOpt[] = {{"input"}, {"properties", Presence::Optional}};
constexpr Member kInputProjections[] = {{"input"}, {"projections"}};
constexpr Member kInputProjectionsDistinct[] = {{"input"}, {"projections"}, {"distinct"}};
constexpr Member kSpecIfNotExists[] = {{"spec"}, {"if_not_exists"}};
constexpr Member kSpec[] = {{"spec"}};
constexpr Member kOperationId[] = {{"operation_id"}};
constexpr Member kInputOptLabelProperties[] = {
    {"input", Presence::Optional}, {"label"}, {"properties"}};
constexpr Member kInputLabelToProperties[] = {{"input"}, {"label"}, {"to"}, {"properties"}};
constexpr Member kInputNameValue[] = {{"input"}, {"name"}, {"value"}};
constexpr Member kInputTo[] = {{"input"}, {"to"}};
constexpr Member kInputToLabel[] = {{"input"}, {"to"}, {"label"}};
constexpr Member kInputOptEdges[] = {{"input", Presence::Optional}, {"edges"}};
constexpr Member kInputPropertyOrder[] = {{"input"}, {"property"}, {"order"}};
constexpr Member kInputOrderings[] = {{"input"}, {"orderings"}};
constexpr Member kInputConfig[] = {{"input"}, {"config"}};
constexpr Member kInputTraversals[] = {{"input"}, {"traversals"}};
constexpr Member kInputConditionThenTraversalElseTraversalOpt[] = {
    {"input"}, {"condition"}, {"then_traversal"}, {"else_traversal", Presence::Optional}};
constexpr Member kInputTraversal[] = {{"input"}, {"traversal"}};
constexpr Member kInputFunctionProperty[] = {{"input"}, {"function"}, {"property"}};
constexpr Member kInputInitial[] = {{"input"}, {"initial"}};
constexpr Member kSourceTargetLabelOptDirectionMaxDepth[] = {
    {"source"}, {"target"}, {"label", Presence::Optional}, {"direction"}, {"max_depth"}};
constexpr StepInfo kSteps[] = {
    {"context", "Context", {"", {}}},
    {"nodes", "Nodes", {"struct variant AstNode::Nodes", kReference}},
    {"nodes_where", "NodesWhere", {"struct variant AstNode::NodesWhere", kPredicate}},
    {"edges", "Edges", {"struct variant AstNode::Edges", kReference}},
    {"edges_where", "EdgesWhere", {"struct variant AstNode::EdgesWhere", kPredicate}},
    {"vector_search_nodes",
     "VectorSearchNodes",
     {"struct variant AstNode::VectorSearchNodes", kLabelPropertyTenantValueOptQueryVectorK}},
    {"text_search_nodes",
     "TextSearchNodes",
     {"struct variant AstNode::TextSearchNodes", kLabelPropertyTenantValueOptQueryTextK}},
    {"vector_search_edges",
     "VectorSearchEdges",
     {"struct variant AstNode::VectorSearchEdges", kLabelPropertyTenantValueOptQueryVectorK}},
    {"text_search_edges",
     "TextSearchEdges",
     {"struct variant AstNode::TextSearchEdges", kLabelPropertyTenantValueOptQueryTextK}},
    {"out", "Out", {"struct variant AstNode::Out", kInputLabelOpt}},
    {"in", "In", {"struct variant AstNode::In", kInputLabelOpt}},
    {"both", "Both", {"struct variant AstNode::Both", kInputLabelOpt}},
    {"out_e", "OutE", {"struct variant AstNode::OutE", kInputLabelOpt}},
    {"in_e", "InE", {"struct variant AstNode::InE", kInputLabelOpt}},
    {"both_e", "BothE", {"struct variant AstNode::BothE", kInputLabelOpt}},
    {"out_n", "OutN", {"struct variant AstNode::OutN", kInput}},
    {"in_n", "InN", {"struct variant AstNode::InN", kInput}},
    {"other_n", "OtherN", {"struct variant AstNode::OtherN", kInput}},
    {"has", "Has", {"struct variant AstNode::Has", kInputPropertyValue}},
    {"has_label", "HasLabel", {"struct variant AstNode::HasLabel", kInputLabel}},
    {"has_key", "HasKey", {"struct variant AstNode::HasKey", kInputProperty}},
    {"where", "Where", {"struct variant AstNode::Where", kInputPredicate}},
    {"dedup", "Dedup", {"struct variant AstNode::Dedup", kInput}},
    {"within", "Within", {"struct variant AstNode::Within", kInputVariable}},
    {"without", "Without", {"struct variant AstNode::Without", kInputVariable}},
    {"edge_has", "EdgeHas", {"struct variant AstNode::EdgeHas", kInputPropertyValue}},
    {"edge_has_label", "EdgeHasLabel", {"struct variant AstNode::EdgeHasLabel", kInputLabel}},
    {"limit", "Limit", {"struct variant AstNode::Limit", kInputCount}},
    {"skip", "Skip", {"struct variant AstNode::Skip", kInputCount}},
    {"range", "Range", {"struct variant AstNode::Range", kInputStartEnd}},
    {"as", "As", {"struct variant AstNode::As", kInputName}},
    {"store", "Store", {"struct variant AstNode::Store", kInputName}},
    {"select", "Select", {"struct variant AstNode::Select", kInputName}},
    {"bind", "Bind", {"struct variant AstNode::Bind", kInputName}},
    {"inject", "Inject", {"struct variant AstNode::Inject", kInputOptVariable}},
    {"count", "Count", {"struct variant AstNode::Count", kInput}},
    {"exists", "Exists", {"struct variant AstNode::Exists", kInput}},
    {"id", "Id", {"struct variant AstNode::Id", kInput}},
    {"label", "Label", {"struct variant AstNode::Label", kInput}},
    {"values", "Values", {"struct variant AstNode::Values", kInputProperties}},
    {"value_map", "ValueMap", {"struct variant AstNode::ValueMap", kInputPropertiesOpt}},
    {"project", "Project", {"struct variant AstNode::Project", kInputProjections}},
    {"project_bindings",
     "ProjectBindings",
     {"struct variant AstNode::ProjectBindings", kInputProjectionsDistinct}},
    {"edge_properties", "EdgeProperties", {"struct variant AstNode::EdgeProperties", kInput}},
    {"create_index", "CreateIndex", {"struct variant AstNode::CreateIndex", kSpecIfNotExists}},
    {"drop_index", "DropIndex", {"struct variant AstNode::DropIndex", kSpec}},
    {"get_index_operation",
     "GetIndexOperation",
     {"struct variant AstNode::GetIndexOperation", kOperationId}},
    {"retry_index_operation",
     "RetryIndexOperation",
     {"struct variant AstNode::RetryIndexOperation", kOperationId}},
    {"abort_index_operation",
     "AbortIndexOperation",
     {"struct variant AstNode::AbortIndexOperation", kOperationId}},
    {"add_n", "AddN", {"struct variant AstNode::AddN", kInputOptLabelProperties}},
    {"add_e", "AddE", {"struct variant AstNode::AddE", kInputLabelToProperties}},
    {"set_property", "SetProperty", {"struct variant AstNode::SetProperty", kInputNameValue}},
    {"remove_property", "RemoveProperty", {"struct variant AstNode::RemoveProperty", kInputName}},
    {"drop", "Drop", {"struct variant AstNode::Drop", kInput}},
    {"drop_edge", "DropEdge", {"struct variant AstNode::DropEdge", kInputTo}},
    {"drop_edge_labeled",
     "DropEdgeLabeled",
     {"struct variant AstNode::DropEdgeLabeled", kInputToLabel}},
    {"drop_edge_by_id", "DropEdgeById", {"struct variant AstNode::DropEdgeById", kInputOptEdges}},
    {"order_by", "OrderBy", {"struct variant AstNode::OrderBy", kInputPropertyOrder}},
    {"order_by_multiple",
     "OrderByMultiple",
     {"struct variant AstNode::OrderByMultiple", kInputOrderings}},
    {"repeat", "Repeat", {"struct variant AstNode::Repeat", kInputConfig}},
    {"union", "Union", {"struct variant AstNode::Union", kInputTraversals}},
    {"choose",
     "Choose",
     {"struct variant AstNode::Choose", kInputConditionThenTraversalElseTraversalOpt}},
    {"coalesce", "Coalesce", {"struct variant AstNode::Coalesce", kInputTraversals}},
    {"optional", "Optional", {"struct variant AstNode::Optional", kInputTraversal}},
    {"group", "Group", {"struct variant AstNode::Group", kInputProperty}},
    {"group_count", "GroupCount", {"struct variant AstNode::GroupCount", kInputProperty}},
    {"aggregate_by",
     "AggregateBy",
     {"struct variant AstNode::AggregateBy", kInputFunctionProperty}},
    {"fold", "Fold", {"struct variant AstNode::Fold", kInput}},
    {"unfold", "Unfold", {"struct variant AstNode::Unfold", kInput}},
    {"path", "Path", {"struct variant AstNode::Path", kInput}},
    {"simple_path", "SimplePath", {"struct variant AstNode::SimplePath", kInput}},
    {"with_sack", "WithSack", {"struct variant AstNode::WithSack", kInputInitial}},
    {"sack_set", "SackSet", {"struct variant AstNode::SackSet", kInputProperty}},
    {"sack_add", "SackAdd", {"struct variant AstNode::SackAdd", kInputProperty}},
    {"sack_get", "SackGet", {"struct variant AstNode::SackGet", kInput}},
    {"shortest_path",
     "ShortestPath",
     {"struct variant AstNode::ShortestPath", kSourceTargetLabelOptDirectionMaxDepth}},
};
static_assert(std::size(kSteps) == AstNode::kKindCount);

constexpr std::array<json::Variant, AstNode::kKindCount> kStepVariants = [] {
  std::array<json::Variant, AstNode::kKindCount> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = {kSteps[i].json_name, i == 0 ? json::VariantKind::Unit : json::VariantKind::Struct};
  }
  return out;
}();
constexpr json::ChoiceShape kStepChoice{kStepVariants};

}  // namespace

const StepInfo& step_info(AstNode::Kind kind) {
  const auto i = static_cast<std::size_t>(kind);
  base::check_invariant(i < AstNode::kKindCount, "step kind out of range");
  return kSteps[i];
}

const json::ChoiceShape& step_choice() { return kStepChoice; }

std::string_view json_name(AstNode::Kind kind) { return step_info(kind).json_name; }
std::string_view variant_name(AstNode::Kind kind) { return step_info(kind).variant_name; }

}  // namespace quarn::ast
