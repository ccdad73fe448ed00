// The memo: the optimizer's search space. Groups hold logical expressions
// shown to yield the same rows; each stored expression keeps its whole tree
// and the groups of its inputs. An expression's identity is the digest of
// (expression, child groups), always confirmed by structural equality: the
// digest alone never merges.
//
// Groups and expressions are numbered 1, 2, 3, ... in the order they are
// stored; nothing is ever removed, merged or reordered. An exhausted counter
// fails every further insertion, so id 0 is never issued.
//
// Memoisation recurses once per tree level; trees come from requests within
// the reader's nesting budget.
//
// Thread-safety: one memo and memoizer per exploration run, on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "planner/digest/plan_digest.h"
#include "planner/ids.h"
#include "planner/logical/logical_expr.h"
#include "planner/memo/memo_error.h"

namespace quarn::planner {

// The groups of an expression's inputs, in `memo_children` order.
struct MemoChildGroups {
  std::vector<MemoGroupId> groups;

  // "[3,12]"; "[]" when empty.
  std::string summary() const;
  friend bool operator==(const MemoChildGroups&, const MemoChildGroups&) = default;
};

struct MemoExpression {
  LogicalExpr expr;
  MemoChildGroups children;

  // The expression with the groups `map` gives its memo children, in order;
  // the first error of `map` stops the mapping and is returned.
  template <class Map>
  static auto try_with_derived_children(LogicalExpr expr, Map&& map)
      -> std::expected<MemoExpression, typename std::invoke_result_t<Map&, LogicalExpr>::error_type> {
    using Result = std::expected<MemoExpression, typename std::invoke_result_t<Map&, LogicalExpr>::error_type>;
    MemoChildGroups children;
    for (LogicalExpr& child : expr.memo_children()) {
      auto group = map(std::move(child));
      if (!group) return Result(std::unexpect, std::move(group).error());
      children.groups.push_back(*group);
    }
    return MemoExpression{std::move(expr), std::move(children)};
  }

  // Same expression and same child list.
  bool same_identity(const MemoExpression& other) const {
    return children == other.children && expr == other.expr;
  }
};

// The identity record {"expr":...,"children":[...]}, referring to the two
// fields without copying them.
struct MemoExpressionDigest {
  const LogicalExpr& expr;
  const MemoChildGroups& children;

  // The digest under "memo_expr:v2".
  static PlanDigest of(const MemoExpression& expression);
};
void write_canonical(CanonicalSink& sink, const MemoExpressionDigest& record);

struct MemoExpr {
  MemoExpression expression;
  MemoExpressionId id;
  MemoGroupId group;
  PlanDigest digest;
};

struct MemoGroup {
  std::vector<MemoExpr> expressions;  // never empty
  MemoGroupId id;
  PlanDigest digest;  // of the first expression
};

class Memo {
 public:
  using Ids = std::pair<MemoGroupId, MemoExpressionId>;

  Memo() = default;
  // A memo whose counters start elsewhere; 0 means exhausted.
  Memo(std::uint64_t next_group_id, std::uint64_t next_expression_id)
      : next_group_id_(next_group_id), next_expression_id_(next_expression_id) {}

  // Opens a group whose only expression is `expression`.
  std::expected<Ids, MemoError> insert_group_with_expr_id(MemoExpression expression);
  // Appends to an existing group, without looking for duplicates.
  std::expected<Ids, MemoError> insert_expr(MemoGroupId group, MemoExpression expression);
  // Whether the group already holds an identical expression.
  std::expected<bool, MemoError> contains_expr(MemoGroupId group, const MemoExpression& expression) const;

  // Reads by id, confirmed against the stored id; null when absent.
  const MemoGroup* group(MemoGroupId id) const;
  const MemoExpr* expression(MemoExpressionId id) const;
  std::size_t group_count() const { return groups_.size(); }
  std::size_t expression_count() const { return expression_index_.size(); }

 private:
  std::expected<std::size_t, MemoError> group_position(MemoGroupId id) const;
  void append(std::size_t position, MemoExpression expression, MemoExpressionId id, PlanDigest digest);

  std::vector<MemoGroup> groups_;
  // Per group: digest value -> positions within the group, so that a group
  // of many rewrites answers `contains_expr` without a scan.
  std::vector<std::unordered_map<std::uint64_t, std::vector<std::size_t>>> digest_index_;
  std::vector<std::pair<std::size_t, std::size_t>> expression_index_;
  std::uint64_t next_group_id_ = 1;
  std::uint64_t next_expression_id_ = 1;
};

struct QueuedMemoExpr {
  LogicalExpr expr;
  MemoGroupId group;
  MemoExpressionId id;
};

struct MemoizedIdentity {
  MemoExpression expression;
  MemoGroupId group;
  MemoExpressionId id;
};

// Memoises whole trees bottom-up: children before parents, siblings in
// order. An expression identical to one this memoizer stored before maps to
// that group; every other one opens a group and joins the queue.
class MemoExpressionMemoizer {
 public:
  // The group that now stands for `expr`. On failure, groups opened for
  // earlier children stay in the memo and in the queue.
  std::expected<MemoGroupId, MemoError> insert_expr(Memo& memo, LogicalExpr expr);

  const std::vector<QueuedMemoExpr>& queue() const { return queue_; }
  // Moves the whole queue out, leaving it empty.
  std::vector<QueuedMemoExpr> take_queue() { return std::exchange(queue_, {}); }

 private:
  std::vector<QueuedMemoExpr> queue_;
  std::map<PlanDigest, std::vector<MemoizedIdentity>> identities_;
};

}  // namespace quarn::planner
