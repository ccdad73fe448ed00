#include "planner/planning/native/element_refs.h"

namespace quarn::planner::native {

std::expected<std::optional<ElementIds>, PlannerError> element_ids(const std::vector<std::uint64_t>& ids,
                                                                   catalog::ElementKind element) {
  std::optional<AtLeast<std::uint64_t, 1>> list = AtLeast<std::uint64_t, 1>::try_from_vec(ids);
  if (!list) return std::optional<ElementIds>();
  auto created = ElementIds::create(std::move(*list));
  if (!created) return std::unexpected(PlannerError(PlannerError::DuplicateElementId{element, created.error()}));
  return std::optional<ElementIds>(std::move(*created));
}

}  // namespace quarn::planner::native
