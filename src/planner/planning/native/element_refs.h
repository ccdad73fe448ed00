// The id lists of node and edge references.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "planner/catalog/catalog.h"
#include "planner/error/planner_error.h"
#include "planner/ir/contracts.h"

namespace quarn::planner::native {

// The ids in request order, none for an empty list; an id given twice fails
// with "duplicate {} id `{}`" naming the element kind and that id.
std::expected<std::optional<ElementIds>, PlannerError> element_ids(const std::vector<std::uint64_t>& ids,
                                                                   catalog::ElementKind element);

}  // namespace quarn::planner::native
