#include "planner/ir/expr.h"

#include <array>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "base/program_fault.h"

namespace quarn::planner {
namespace {

using ast::Expr;
using ast::Predicate;

// One pending node of the validation walk.
struct Pending {
  const void* node;
  bool is_predicate;
};

// A stack that holds ordinary trees inline and spills to the heap only for
// deep or wide ones.
class PendingStack {
 public:
  void push(const Expr& e) { push(Pending{&e, false}); }
  void push(const Predicate& p) { push(Pending{&p, true}); }
  bool empty() const { return size_ == 0; }
  Pending pop() {
    --size_;
    return size_ < kInline ? inline_[size_] : spill_[size_ - kInline];
  }

 private:
  static constexpr std::size_t kInline = 64;

  void push(Pending pending) {
    if (size_ < kInline) {
      inline_[size_] = pending;
    } else if (size_ - kInline < spill_.size()) {
      spill_[size_ - kInline] = pending;
    } else {
      spill_.push_back(pending);
    }
    ++size_;
  }

  std::array<Pending, kInline> inline_{};
  std::vector<Pending> spill_;
  std::size_t size_ = 0;
};

ExprPlanError empty_name(NameField field) { return ExprPlanError::EmptyName{field}; }

// Checks one expression node and pushes its children so that the leftmost
// one is walked first.
std::expected<void, ExprPlanError> visit(const Expr& expr, PendingStack& stack) {
  return std::visit(
      [&](const auto& form) -> std::expected<void, ExprPlanError> {
        using F = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<F, Expr::Property>) {
          if (form.name.empty()) return std::unexpected(empty_name(NameField::Property));
        } else if constexpr (std::is_same_v<F, Expr::Param>) {
          if (form.name.empty()) return std::unexpected(empty_name(NameField::Param));
        } else if constexpr (std::is_same_v<F, Expr::Neg>) {
          stack.push(*form.expr);
        } else if constexpr (std::is_same_v<F, Expr::Case>) {
          if (form.else_expr) stack.push(**form.else_expr);
          for (auto arm = form.when_then.rbegin(); arm != form.when_then.rend(); ++arm) {
            stack.push(arm->then);
            stack.push(arm->when);
          }
        } else if constexpr (requires { form.left; }) {  // the five arithmetic forms
          stack.push(*form.right);
          stack.push(*form.left);
        }
        return {};
      },
      expr.form());
}

std::expected<void, ExprPlanError> visit(const Predicate& predicate, PendingStack& stack) {
  return std::visit(
      [&](const auto& form) -> std::expected<void, ExprPlanError> {
        using F = std::decay_t<decltype(form)>;
        using P = Predicate;
        if constexpr (std::is_same_v<F, P::Between>) {
          stack.push(form.max);
          stack.push(form.min);
          stack.push(form.value);
        } else if constexpr (requires { form.property; }) {  // has_key, is_null, is_not_null
          if (form.property.empty()) return std::unexpected(empty_name(NameField::Property));
        } else if constexpr (std::is_same_v<F, P::StartsWith>) {
          stack.push(form.prefix);
          stack.push(form.value);
        } else if constexpr (std::is_same_v<F, P::EndsWith>) {
          stack.push(form.suffix);
          stack.push(form.value);
        } else if constexpr (std::is_same_v<F, P::Contains>) {
          stack.push(form.substring);
          stack.push(form.value);
        } else if constexpr (std::is_same_v<F, P::IsIn>) {
          stack.push(form.values);
          stack.push(form.value);
        } else if constexpr (std::is_same_v<F, P::And> || std::is_same_v<F, P::Or>) {
          if (form.predicates.empty()) {
            return std::unexpected(ExprPlanError::EmptyPredicateSet{
                std::is_same_v<F, P::And> ? PredicateSetOp::And : PredicateSetOp::Or});
          }
          for (auto it = form.predicates.rbegin(); it != form.predicates.rend(); ++it) stack.push(*it);
        } else if constexpr (std::is_same_v<F, P::Not>) {
          stack.push(*form.predicate);
        } else {  // the six comparisons and compare
          stack.push(form.right);
          stack.push(form.left);
        }
        return {};
      },
      predicate.form());
}

std::expected<void, ExprPlanError> walk(PendingStack& stack) {
  while (!stack.empty()) {
    const Pending next = stack.pop();
    auto checked = next.is_predicate ? visit(*static_cast<const Predicate*>(next.node), stack)
                                     : visit(*static_cast<const Expr*>(next.node), stack);
    if (!checked) return checked;
  }
  return {};
}

}  // namespace

std::string_view display_text(NameField field) {
  switch (field) {
    case NameField::Alias: return "alias";
    case NameField::Binding: return "binding";
    case NameField::Label: return "label";
    case NameField::Name: return "name";
    case NameField::Param: return "param";
    case NameField::Property: return "property";
    case NameField::Return: return "return";
    case NameField::TenantProperty: return "tenant_property";
    case NameField::Variable: return "variable";
  }
  base::program_fault("unknown name field");
}

std::string_view debug_name(NameField field) {
  switch (field) {
    case NameField::Alias: return "Alias";
    case NameField::Binding: return "Binding";
    case NameField::Label: return "Label";
    case NameField::Name: return "Name";
    case NameField::Param: return "Param";
    case NameField::Property: return "Property";
    case NameField::Return: return "Return";
    case NameField::TenantProperty: return "TenantProperty";
    case NameField::Variable: return "Variable";
  }
  base::program_fault("unknown name field");
}

std::string_view display_text(PredicateSetOp op) { return op == PredicateSetOp::And ? "and" : "or"; }
std::string_view debug_name(PredicateSetOp op) { return op == PredicateSetOp::And ? "And" : "Or"; }

void append_debug(std::string& out, const ExprPlanError& error) {
  if (const auto* e = std::get_if<ExprPlanError::EmptyName>(&error.form())) {
    DebugRecord(out, "EmptyName").field_text("field", debug_name(e->field));
  } else {
    const auto& s = std::get<ExprPlanError::EmptyPredicateSet>(error.form());
    DebugRecord(out, "EmptyPredicateSet").field_text("op", debug_name(s.op));
  }
}

std::expected<void, ExprPlanError> validate_expr(const Expr& expr) {
  PendingStack stack;
  stack.push(expr);
  return walk(stack);
}

std::expected<void, ExprPlanError> validate_predicate(const Predicate& predicate) {
  PendingStack stack;
  stack.push(predicate);
  return walk(stack);
}

void append_debug(std::string& out, const ExprPlan& plan) { DebugRecord(out, "ExprPlan").field("expr", plan.expr); }

void write_canonical(CanonicalSink& sink, const ExprPlan& plan) { ast::write_canonical(sink, plan.expr); }

void append_debug(std::string& out, const PredicatePlan& plan) {
  append_debug_tuple(out, "PredicatePlan", plan.predicate);
}

void write_canonical(CanonicalSink& sink, const PredicatePlan& plan) { ast::write_canonical(sink, plan.predicate); }

}  // namespace quarn::planner
