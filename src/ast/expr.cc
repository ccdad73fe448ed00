#include "ast/expr.h"

#include <cstddef>

namespace quarn::ast {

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
