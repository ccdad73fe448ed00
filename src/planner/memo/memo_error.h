// The errors of the optimizer's memo.
//
// Thread-safety: plain values.
#pragma once

#include <string>
#include <variant>

#include "planner/display.h"
#include "planner/ids.h"

namespace quarn::planner {

class MemoError {
 public:
  // The group asked for does not exist (group 0 never does).
  struct MissingGroup {
    MemoGroupId group;
  };
  struct GroupIdSpaceExhausted {};
  struct ExpressionIdSpaceExhausted {};
  using Form = std::variant<MissingGroup, GroupIdSpaceExhausted, ExpressionIdSpaceExhausted>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  MemoError(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  std::string message() const;

 private:
  Form form_;
};
inline std::string display_string(const MemoError& error) { return error.message(); }

}  // namespace quarn::planner

template <>
struct fmt::formatter<quarn::planner::MemoError> : quarn::planner::DisplayFormatter<quarn::planner::MemoError> {};
