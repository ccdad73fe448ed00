#include "planner/memo/memo_error.h"

namespace quarn::planner {

std::string MemoError::message() const {
  if (const auto* missing = std::get_if<MissingGroup>(&form_)) {
    return fmt::format("missing memo group {}", missing->group.value());
  }
  if (std::holds_alternative<GroupIdSpaceExhausted>(form_)) return "memo group ID space exhausted";
  return "memo expression ID space exhausted";
}

}  // namespace quarn::planner
