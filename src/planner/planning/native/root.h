// The top of the conversion of the query model into logical expressions:
// the dispatch of a root step by its family, the stream input of pipeline
// and terminal steps, and the scoped forms used inside sub-traversals.
//
// The plain forms convert chains that start from a real source. The scoped
// forms also accept chains that start from `context`, read as the variable
// "$context" that the interpreter binds to the parent's rows, and input
// mutations. A scoped root conversion always tries the plain form first and
// falls back to the scoped converter of the family when the plain form
// reports a stream input it cannot express (the wrapper error below).
// Inside a sub-traversal (`has_context` true) it also falls back when the
// plain form fails because a required child converted to nothing: a branch
// or repeat directly over `context` converts only in the scoped form, since
// the plain form converts its input without a parent.
//
// Every (step, form, `has_context`) is converted at most once per root: the
// plain-then-scoped attempts at each level of stacked control flow would
// otherwise convert the chain below twice per level. ConversionMemo keeps
// the results during one root's conversion.
//
// The conversion recurses once per step; chains are bounded by the request
// reader's nesting budget.
//
// Thread-safety: pure functions; the context is only read. The memo of the
// running conversion is per thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <tuple>

#include "ast/ast_node.h"
#include "planner/error/planner_error.h"
#include "planner/logical/logical_expr.h"
#include "planner/planning/context.h"
#include "planner/planning/native/convert.h"
#include "planner/planning/selectable_root.h"

namespace quarn::planner::native {

// Whether a conversion runs in plain or scoped form; `has_context` (scoped
// only) is true inside a sub-traversal with a parent input.
struct Scope {
  bool scoped = false;
  bool has_context = false;

  static Scope plain() { return Scope{false, false}; }
  static Scope within(bool has_context) { return Scope{true, has_context}; }
};

// The results of the root conversions of one root, by (step, form,
// `has_context`). The outermost root conversion on a thread installs one
// when none is active and drops it when done; a caller may install its own
// around a conversion (for example to count conversions). The steps it has
// seen must outlive it. Not shared between threads.
class ConversionMemo {
 public:
  enum class Form : std::uint8_t { Plain, Scoped };
  using Key = std::tuple<const ast::AstNode*, Form, bool>;

  // Installs this memo on the thread when no other is active.
  ConversionMemo();
  ~ConversionMemo();
  ConversionMemo(const ConversionMemo&) = delete;
  ConversionMemo& operator=(const ConversionMemo&) = delete;

  // The conversions run (not answered from the memo) since installation.
  std::uint64_t conversions() const { return conversions_; }

  // The result for `key`, converting with `convert` on the first request.
  static Converted<SelectableRunRoot> remembered(
      Key key, const std::function<Converted<SelectableRunRoot>()>& convert);

 private:
  bool installed_ = false;
  std::uint64_t conversions_ = 0;
  std::map<Key, Converted<SelectableRunRoot>> results_;
};

// Wraps an expression with its digest.
SelectableRunRoot selectable_expr(LogicalExpr expr);

// The stream form of a stream-shaped expression; any other fails with
// "native AST root did not produce a root stream".
std::expected<RootStream, PlannerError> root_stream_from_expr(LogicalExpr expr);

// Plain root conversion by family.
Converted<SelectableRunRoot> native_selectable_root_from_ast(const PlannerContext& context, const ast::AstNode& step);
// `inject` without input as a variable source; none for any other step.
Converted<SelectableRunRoot> variable_source_root_from_ast(const ast::AstNode& step);
// An access stream, else a pipeline expression; none for other steps.
Converted<SelectableRunRoot> access_or_pipeline_root_from_ast(const PlannerContext& context,
                                                              const ast::AstNode& step);

// The stream a pipeline or terminal step consumes. Fails with "native AST
// stream wrapper input did not produce a supported root stream" when the
// input has no stream form.
std::expected<RootStream, PlannerError> required_root_stream_from_ast(const PlannerContext& context,
                                                                      const ast::AstNode& step);
std::expected<RootStream, PlannerError> required_root_stream_from_ast(const PlannerContext& context,
                                                                      const ast::AstNode& step, bool has_context);
// Either of the two, by scope.
std::expected<RootStream, PlannerError> required_root_stream(const PlannerContext& context, const ast::AstNode& step,
                                                             Scope scope);

// The plain root conversion, with the wrapper error turned into none.
Converted<SelectableRunRoot> try_native_root_from_ast(const PlannerContext& context, const ast::AstNode& step);

// "$context" as a variable source when there is a parent input; else none.
std::optional<SelectableRunRoot> context_root(bool has_context);

// The conversion of every batch-entry root (`has_context` false) and of
// every sub-traversal root.
Converted<SelectableRunRoot> scoped_selectable_root_from_ast(const PlannerContext& context,
                                                             const ast::AstNode& step, bool has_context);

// A required child expression; none fails with "scoped native AST child
// root does not expose a supported Cascades contract".
std::expected<LogicalExpr, PlannerError> scoped_required_expr_from_ast(const PlannerContext& context,
                                                                       const ast::AstNode& step, bool has_context);

}  // namespace quarn::planner::native
