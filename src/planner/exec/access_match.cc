#include "planner/exec/access_match.h"

namespace quarn::planner {

namespace {

template <class V>
bool holds(const PhysicalAccess& access) {
  return std::holds_alternative<V>(access.form());
}

}  // namespace

// The cases below follow the positions of the plan kinds.
static_assert(std::variant_size_v<NodeAccessPlan::Form> == 13 && std::variant_size_v<EdgeAccessPlan::Form> == 13);
static_assert(std::is_same_v<std::variant_alternative_t<12, NodeAccessPlan::Form>, NodeAccessPlan::ScanThenFilter>);
static_assert(std::is_same_v<std::variant_alternative_t<1, NodeAccessPlan::Form>, NodeAccessPlan::PointIds>);

SelectedAccessMatch selected_access_kind_match(std::size_t plan_kind, const PhysicalAccess& access) {
  using P = PhysicalAccess;
  bool full = false;
  switch (plan_kind) {
    case 0:  // empty
      full = holds<P::Empty>(access);
      break;
    case 1:  // literal point ids
      full = holds<KvReadPlan>(access) || holds<P::PointReads>(access);
      break;
    case 2:  // ids from a parameter
    case 3:  // ids from a variable
      full = holds<P::RuntimeInput>(access);
      break;
    case 4:  // all_scan
      full = holds<KvReadPlan>(access);
      break;
    case 5:
      full = holds<P::LabelScan>(access);
      break;
    case 6:
      full = holds<P::EqualityIndex>(access);
      break;
    case 7:
      full = holds<P::RangeIndex>(access);
      break;
    case 8:
      full = holds<P::VectorSearch>(access);
      break;
    case 9:
      full = holds<P::TextSearch>(access);
      break;
    case 10:
      full = holds<P::SetIntersection>(access);
      break;
    case 11:
      full = holds<P::SetUnion>(access);
      break;
    default:  // scan_then_filter
      return SelectedAccessMatch::Filtered;
  }
  return full ? SelectedAccessMatch::Full : SelectedAccessMatch::None;
}

std::optional<std::pair<PhysicalElementAccess, std::span<const PhysicalPipelineOp>>> selected_access_pipeline_parts(
    const AccessPath& path, std::span<const PhysicalPipelineOp> ops) {
  if (ops.empty()) return std::nullopt;
  const auto* access = std::get_if<PhysicalElementAccess>(&ops.front().form());
  if (access == nullptr) return std::nullopt;
  const auto [element, kind] = std::visit(
      [](const auto& side) -> std::pair<ElementKind, std::size_t> {
        using T = std::remove_cvref_t<decltype(side)>;
        const ElementKind element = std::is_same_v<T, AccessPath::Node> ? ElementKind::Node : ElementKind::Edge;
        return {element, side.source->form().index()};
      },
      path.form());
  if (access->element != element) return std::nullopt;
  if (selected_access_kind_match(kind, access->access) != SelectedAccessMatch::Full) return std::nullopt;
  return std::pair{*access, ops.subspan(1)};
}

}  // namespace quarn::planner
