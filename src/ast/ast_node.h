// AstNode: one traversal step of the query language.
//
// The step kinds and their readers are not built yet: until they are, no
// step can be read (the step reader answers an internal error), so no
// AstNode is ever created.
#pragma once

#include "ast/step.h"

namespace quarn::ast {

class AstNode {};

}  // namespace quarn::ast
