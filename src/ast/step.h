// The traversal step (`AstNode`) as the request model holds it.
//
// A step is the last step of a traversal; a step that continues a stream
// holds its predecessor, so one step owns the whole chain. The step kinds
// are defined in ast_node.h; the request model only holds them, through
// AstNodePtr, so its headers do not depend on the step kinds.
#pragma once

#include <memory>

namespace quarn::ast {

class AstNode;

struct AstNodeDeleter {
  void operator()(AstNode* node) const;
};

// An owned step; never shared. Comparing two AstNodePtrs compares the steps
// they hold, whole chains included (two null pointers are equal), not their
// addresses: the query model's equality is structural throughout.
class AstNodePtr : public std::unique_ptr<AstNode, AstNodeDeleter> {
 public:
  using std::unique_ptr<AstNode, AstNodeDeleter>::unique_ptr;

  friend bool operator==(const AstNodePtr& a, const AstNodePtr& b);
};

}  // namespace quarn::ast
