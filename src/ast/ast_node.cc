#include "ast/ast_node.h"

namespace quarn::ast {

void AstNodeDeleter::operator()(AstNode* node) const { delete node; }

bool operator==(const AstNodePtr& a, const AstNodePtr& b) {
  if (a.get() == nullptr || b.get() == nullptr) return a.get() == b.get();
  return *a == *b;
}

const AstNode* AstNode::input() const {
  return std::visit(
      [](const auto& step) -> const AstNode* {
        if constexpr (requires { step.input; }) {
          return step.input.get();
        } else {
          return nullptr;
        }
      },
      form_);
}

}  // namespace quarn::ast
