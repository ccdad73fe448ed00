#include "planner/planning/native/family.h"

namespace quarn::planner::native {

NativeAstFamily family_of(const ast::AstNode& step) {
  using Kind = ast::AstNode::Kind;
  switch (step.kind()) {
    case Kind::Count:
    case Kind::Exists:
    case Kind::Id:
    case Kind::Label:
    case Kind::Values:
    case Kind::ValueMap:
    case Kind::Project:
    case Kind::ProjectBindings:
    case Kind::EdgeProperties:
    case Kind::Group:
    case Kind::GroupCount:
    case Kind::AggregateBy:
    case Kind::Fold:
    case Kind::Unfold:
    case Kind::Path:
    case Kind::SimplePath:
    case Kind::WithSack:
    case Kind::SackSet:
    case Kind::SackAdd:
    case Kind::SackGet:
      return NativeAstFamily::Terminal;
    case Kind::Inject:
      return step.input() == nullptr ? NativeAstFamily::VariableSource : NativeAstFamily::AccessOrPipeline;
    case Kind::CreateIndex:
    case Kind::DropIndex:
    case Kind::GetIndexOperation:
    case Kind::RetryIndexOperation:
    case Kind::AbortIndexOperation:
      return NativeAstFamily::IndexDdl;
    case Kind::ShortestPath:
      return NativeAstFamily::ShortestPath;
    case Kind::AddN:
    case Kind::AddE:
    case Kind::SetProperty:
    case Kind::RemoveProperty:
    case Kind::Drop:
    case Kind::DropEdge:
    case Kind::DropEdgeLabeled:
    case Kind::DropEdgeById:
      return NativeAstFamily::Mutation;
    case Kind::Repeat:
    case Kind::Union:
    case Kind::Choose:
    case Kind::Coalesce:
    case Kind::Optional:
      return NativeAstFamily::ControlFlow;
    case Kind::Context:
      return NativeAstFamily::Context;
    default:
      return NativeAstFamily::AccessOrPipeline;
  }
}

}  // namespace quarn::planner::native
