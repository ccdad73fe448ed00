#include "ast/expr.h"

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quarn::ast {
namespace {

// Trees built in code are not bounded by the reader's nesting budget, so a
// tree is freed from a list of detached forms instead of by recursion: the
// outermost destructor that owns children starts the list, and every node
// that freeing a listed form destroys only adds its own form to it.
struct PendingForms {
  std::vector<Expr::Form> exprs;
  std::vector<Predicate::Form> predicates;
};
// The list of the running outermost destructor on this thread, or null.
thread_local PendingForms* t_pending = nullptr;

bool owns_children(const Expr::Form& form) {
  return !std::holds_alternative<Expr::Property>(form) && !std::holds_alternative<Expr::Id>(form) &&
         !std::holds_alternative<Expr::Timestamp>(form) && !std::holds_alternative<Expr::DateTimeNow>(form) &&
         !std::holds_alternative<Expr::Constant>(form) && !std::holds_alternative<Expr::Param>(form);
}

bool owns_children(const Predicate::Form& form) {
  // The other forms hold expressions by value, which free their own trees.
  return std::holds_alternative<Predicate::And>(form) || std::holds_alternative<Predicate::Or>(form) ||
         std::holds_alternative<Predicate::Not>(form);
}

template <class Form>
void free_form(Form&& form) {
  if (t_pending != nullptr) {
    if constexpr (std::is_same_v<std::remove_cvref_t<Form>, Expr::Form>) {
      t_pending->exprs.push_back(std::move(form));
    } else {
      t_pending->predicates.push_back(std::move(form));
    }
    return;
  }
  PendingForms pending;
  t_pending = &pending;
  { std::remove_cvref_t<Form> first = std::move(form); }
  while (!pending.exprs.empty() || !pending.predicates.empty()) {
    if (!pending.exprs.empty()) {
      Expr::Form next = std::move(pending.exprs.back());
      pending.exprs.pop_back();
    } else {
      Predicate::Form next = std::move(pending.predicates.back());
      pending.predicates.pop_back();
    }
  }
  t_pending = nullptr;
}

}  // namespace

Expr::~Expr() {
  if (owns_children(form_)) free_form(std::move(form_));
}

Predicate::~Predicate() {
  if (owns_children(form_)) free_form(std::move(form_));
}

// Structural equality: the same form and equal members, stopping at the first
// difference. Literals compare strictly by kind (see property_value.h).
bool operator==(const Expr& a, const Expr& b) { return a.form_ == b.form_; }
bool operator==(const Predicate& a, const Predicate& b) { return a.form_ == b.form_; }
bool operator==(const WhenThen& a, const WhenThen& b) { return a.when == b.when && a.then == b.then; }

bool equal_arms(const std::vector<WhenThen>& a, const std::vector<WhenThen>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

bool equal_predicates(const std::vector<Predicate>& a, const std::vector<Predicate>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace quarn::ast
