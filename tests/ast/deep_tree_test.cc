// Trees built in code can be far deeper than any request, whose depth the
// reader's nesting budget bounds; destroying and comparing such trees must
// not exhaust the stack.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ast/ast_node.h"
#include "ast/expr.h"

namespace quarn::ast {
namespace {

constexpr int kDepth = 100'000;

AstNodePtr deep_chain(std::string last_label = "a") {
  AstNodePtr step = make_step(AstNode::Context{});
  for (int i = 0; i < kDepth; ++i) step = make_step(AstNode::Dedup{std::move(step)});
  return make_step(AstNode::HasLabel{std::move(step), std::move(last_label)});
}

// Each step nests the previous one as its traversal.
AstNodePtr deep_nested_traversals() {
  AstNodePtr step = make_step(AstNode::Context{});
  for (int i = 0; i < kDepth; ++i) {
    step = make_step(AstNode::Optional{make_step(AstNode::Context{}), SubTraversal{std::move(step)}});
  }
  return step;
}

TEST(DeepTree, StepChainsAreDestroyed) {
  AstNodePtr chain = deep_chain();
  chain.reset();
  AstNodePtr nested = deep_nested_traversals();
  nested.reset();
  SUCCEED();
}

TEST(DeepTree, StepChainsCompareWhole) {
  EXPECT_TRUE(deep_chain() == deep_chain());
  EXPECT_FALSE(deep_chain("a") == deep_chain("b"));
  // The chains differ only at their first step, deepest in the tree.
  AstNodePtr a = deep_chain();
  AstNodePtr b = deep_chain();
  AstNode* first = b.get();
  while (first->input()->input() != nullptr) first = const_cast<AstNode*>(first->input());
  std::get<AstNode::Dedup>(first->form()).input = make_step(AstNode::Nodes{NodeRef::all()});
  EXPECT_FALSE(a == b);
}

TEST(DeepTree, ExpressionsAndPredicatesAreDestroyed) {
  {
    Expr e = Expr::id();
    for (int i = 0; i < kDepth; ++i) e = Expr::add(Expr::neg(std::move(e)), Expr::property("x"));
  }
  {
    Predicate p = Predicate::HasKey{"x"};
    for (int i = 0; i < kDepth; ++i) {
      std::vector<Predicate> children;
      children.push_back(Predicate::Not{std::move(p)});
      p = Predicate::And{std::move(children)};
    }
  }
  {
    Expr e = Expr::id();
    for (int i = 0; i < kDepth; ++i) {
      std::vector<WhenThen> arms;
      arms.push_back(WhenThen{Predicate::Eq{std::move(e), Expr::id()}, Expr::id()});
      e = Expr::case_of(std::move(arms), Expr::id());
    }
  }
  SUCCEED();
}

}  // namespace
}  // namespace quarn::ast
