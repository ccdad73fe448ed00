// The errors of plan selection.
//
// A failed child group is wrapped once per level by ChildSelectionFailed,
// which owns its source; the message joins the levels with ": ". Chains
// are built, shown and freed without recursion.
//
// Thread-safety: plain values.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "planner/display.h"
#include "planner/ids.h"
#include "planner/properties/properties.h"

namespace quarn::planner {

class SelectionError {
 public:
  struct GroupMissing {
    MemoGroupId group;
  };
  struct NoPhysicalAlternatives {
    MemoGroupId group;
  };
  struct NoSatisfyingAlternative {
    RequiredProperties required;
    MemoGroupId group;
  };
  struct MissingExpression {
    MemoGroupId group;
    PhysicalAlternativeId alternative;
    MemoExpressionId expression;
  };
  struct RecursiveSelection {
    MemoGroupId group;
  };
  struct ChildSelectionFailed {
    MemoGroupId group;
    MemoGroupId child;
    std::unique_ptr<SelectionError> source;  // never null
  };
  using Form = std::variant<GroupMissing, NoPhysicalAlternatives, NoSatisfyingAlternative, MissingExpression,
                            RecursiveSelection, ChildSelectionFailed>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  SelectionError(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  // Wraps the error of `child` as the failure of `group`.
  static SelectionError child_failed(MemoGroupId group, MemoGroupId child, SelectionError source);

  SelectionError(SelectionError&&) noexcept = default;
  SelectionError& operator=(SelectionError&&) noexcept;
  ~SelectionError();

  // A deep copy, made level by level without recursion.
  SelectionError clone() const;

  const Form& form() const { return form_; }
  std::string message() const;

 private:
  Form form_;
};
inline std::string display_string(const SelectionError& error) { return error.message(); }

}  // namespace quarn::planner

template <>
struct fmt::formatter<quarn::planner::SelectionError>
    : quarn::planner::DisplayFormatter<quarn::planner::SelectionError> {};
