// The planned guard of a batch entry that tests a batch variable.
//
// Thread-safety: plain values, thread-compatible.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "planner/ir/contracts.h"

namespace quarn::planner {

class BatchVariableConditionPlan {
 public:
  // Run the entry only if the variable holds at least one value.
  struct VarNotEmpty {
    NonEmptyString variable;
    friend bool operator==(const VarNotEmpty&, const VarNotEmpty&) = default;
  };
  // Run the entry only if the variable holds no value.
  struct VarEmpty {
    NonEmptyString variable;
    friend bool operator==(const VarEmpty&, const VarEmpty&) = default;
  };
  // Run the entry only if the variable holds at least `size` values; planning
  // never builds a size of 0.
  struct VarMinSize {
    NonEmptyString variable;
    std::uint64_t size;
    friend bool operator==(const VarMinSize&, const VarMinSize&) = default;
  };
  using Form = std::variant<VarNotEmpty, VarEmpty, VarMinSize>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  BatchVariableConditionPlan(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  const NonEmptyString& variable() const;

  friend bool operator==(const BatchVariableConditionPlan&, const BatchVariableConditionPlan&) = default;

 private:
  Form form_;
};

void append_debug(std::string& out, const BatchVariableConditionPlan& condition);
// {"var_not_empty":{"variable":"x"}}, {"var_min_size":{"variable":"x","size":2}}
void write_canonical(CanonicalSink& sink, const BatchVariableConditionPlan& condition);

// The condition of a follow-up entry: a variable test, or the previous
// entry's result being non-empty.
struct BatchPreviousResultNotEmpty {
  friend bool operator==(const BatchPreviousResultNotEmpty&, const BatchPreviousResultNotEmpty&) = default;
};
using BatchConditionPlan = std::variant<BatchVariableConditionPlan, BatchPreviousResultNotEmpty>;

}  // namespace quarn::planner
