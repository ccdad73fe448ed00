#include "planner/planning/native/convert.h"

#include <string>

namespace quarn::planner::native {

std::expected<NonEmptyString, PlannerError> required_name(std::string_view text, NameField field) {
  std::optional<NonEmptyString> name = NonEmptyString::try_new(std::string(text));
  if (!name) return std::unexpected(PlannerError(PlannerError::EmptyName{field}));
  return std::move(*name);
}

PlannerError unsupported_plan(std::string_view reason) {
  return PlannerError::UnsupportedCascadesPlan{std::string(reason)};
}

}  // namespace quarn::planner::native
