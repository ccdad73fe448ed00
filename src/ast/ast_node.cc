#include "ast/ast_node.h"

#include <type_traits>
#include <utility>
#include <vector>

namespace quarn::ast {
namespace {

// Moves the steps that `node` owns (its input and the roots of its nested
// traversals) out of it, into `out`.
void detach_steps(AstNode& node, std::vector<AstNode*>& out) {
  auto take = [&](AstNodePtr& step) {
    if (step) out.push_back(step.release());
  };
  std::visit(
      [&](auto& step) {
        using S = std::decay_t<decltype(step)>;
        if constexpr (requires { step.input; }) take(step.input);
        if constexpr (std::is_same_v<S, AstNode::Repeat>) {
          take(step.config.traversal.root);
        } else if constexpr (std::is_same_v<S, AstNode::Choose>) {
          take(step.then_traversal.root);
          if (step.else_traversal) take(step.else_traversal->root);
        } else if constexpr (std::is_same_v<S, AstNode::Optional>) {
          take(step.traversal.root);
        } else if constexpr (requires { step.traversals; }) {
          for (SubTraversal& traversal : step.traversals) take(traversal.root);
        }
      },
      node.form());
}

// The pair of steps whose comparison the innermost running chain walk does
// itself (see operator== below).
thread_local std::pair<const AstNode*, const AstNode*> t_walked_inputs{nullptr, nullptr};

}  // namespace

// A chain may be longer than the stack is deep (trees built in code are not
// bounded by the reader's nesting budget), so steps are freed one by one
// from a list instead of by recursion.
void AstNodeDeleter::operator()(AstNode* node) const {
  std::vector<AstNode*> pending{node};
  while (!pending.empty()) {
    AstNode* step = pending.back();
    pending.pop_back();
    detach_steps(*step, pending);
    delete step;
  }
}

// Walks the two chains along `input` in a loop: each step is compared with
// its input members taken as equal, and the inputs are then compared in the
// next round, so the depth of the recursion does not grow with the chain.
bool operator==(const AstNodePtr& a, const AstNodePtr& b) {
  const AstNode* x = a.get();
  const AstNode* y = b.get();
  if (x != nullptr && x == t_walked_inputs.first && y == t_walked_inputs.second) return true;
  const auto saved = t_walked_inputs;
  bool equal = true;
  for (;;) {
    if (x == nullptr || y == nullptr) {
      equal = x == y;
      break;
    }
    const AstNode* next_x = x->input();
    const AstNode* next_y = y->input();
    t_walked_inputs = {next_x, next_y};
    equal = *x == *y;
    if (!equal || (next_x == nullptr && next_y == nullptr)) break;
    x = next_x;
    y = next_y;
  }
  t_walked_inputs = saved;
  return equal;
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
