#include "planner/memo/memo.h"

namespace quarn::planner {

std::string MemoChildGroups::summary() const {
  std::string text = "[";
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(groups[i].value());
  }
  text += ']';
  return text;
}

void write_canonical(CanonicalSink& sink, const MemoExpressionDigest& record) {
  CanonicalRecord(sink).member("expr", record.expr).member("children", record.children.groups);
}

PlanDigest MemoExpressionDigest::of(const MemoExpression& expression) {
  return PlanDigest::for_tagged_value(DigestTag::MemoExpr, MemoExpressionDigest{expression.expr, expression.children});
}

std::expected<std::size_t, MemoError> Memo::group_position(MemoGroupId id) const {
  if (id.value() == 0 || id.value() > groups_.size() || groups_[id.value() - 1].id != id) {
    return std::unexpected(MemoError(MemoError::MissingGroup{id}));
  }
  return id.value() - 1;
}

void Memo::append(std::size_t position, MemoExpression expression, MemoExpressionId id, PlanDigest digest) {
  MemoGroup& group = groups_[position];
  const std::size_t within = group.expressions.size();
  group.expressions.push_back(MemoExpr{std::move(expression), id, group.id, digest});
  digest_index_[position][digest.value()].push_back(within);
  expression_index_.emplace_back(position, within);
}

std::expected<Memo::Ids, MemoError> Memo::insert_group_with_expr_id(MemoExpression expression) {
  if (next_group_id_ == 0) return std::unexpected(MemoError(MemoError::GroupIdSpaceExhausted{}));
  if (next_expression_id_ == 0) return std::unexpected(MemoError(MemoError::ExpressionIdSpaceExhausted{}));
  const MemoGroupId g(next_group_id_++);
  const MemoExpressionId e(next_expression_id_++);
  const PlanDigest digest = MemoExpressionDigest::of(expression);
  groups_.push_back(MemoGroup{{}, g, digest});
  digest_index_.emplace_back();
  append(groups_.size() - 1, std::move(expression), e, digest);
  return Ids{g, e};
}

std::expected<Memo::Ids, MemoError> Memo::insert_expr(MemoGroupId group, MemoExpression expression) {
  const std::expected<std::size_t, MemoError> position = group_position(group);
  if (!position) return std::unexpected(position.error());
  if (next_expression_id_ == 0) return std::unexpected(MemoError(MemoError::ExpressionIdSpaceExhausted{}));
  const MemoExpressionId e(next_expression_id_++);
  const PlanDigest digest = MemoExpressionDigest::of(expression);
  append(*position, std::move(expression), e, digest);
  return Ids{group, e};
}

std::expected<bool, MemoError> Memo::contains_expr(MemoGroupId group, const MemoExpression& expression) const {
  const PlanDigest digest = MemoExpressionDigest::of(expression);
  const std::expected<std::size_t, MemoError> position = group_position(group);
  if (!position) return std::unexpected(position.error());
  const auto& index = digest_index_[*position];
  const auto found = index.find(digest.value());
  if (found == index.end()) return false;
  const std::vector<MemoExpr>& stored = groups_[*position].expressions;
  for (std::size_t within : found->second) {
    if (stored[within].expression.same_identity(expression)) return true;
  }
  return false;
}

const MemoGroup* Memo::group(MemoGroupId id) const {
  const std::expected<std::size_t, MemoError> position = group_position(id);
  return position ? &groups_[*position] : nullptr;
}

const MemoExpr* Memo::expression(MemoExpressionId id) const {
  if (id.value() == 0 || id.value() > expression_index_.size()) return nullptr;
  const auto [group, within] = expression_index_[id.value() - 1];
  const MemoExpr& found = groups_[group].expressions[within];
  return found.id == id ? &found : nullptr;
}

std::expected<MemoGroupId, MemoError> MemoExpressionMemoizer::insert_expr(Memo& memo, LogicalExpr expr) {
  std::expected<MemoExpression, MemoError> expression = MemoExpression::try_with_derived_children(
      std::move(expr), [&](LogicalExpr child) { return insert_expr(memo, std::move(child)); });
  if (!expression) return std::unexpected(expression.error());
  const PlanDigest digest = MemoExpressionDigest::of(*expression);
  if (const auto known = identities_.find(digest); known != identities_.end()) {
    for (const MemoizedIdentity& identity : known->second) {
      if (identity.expression.same_identity(*expression)) return identity.group;
    }
  }
  const std::expected<Memo::Ids, MemoError> ids = memo.insert_group_with_expr_id(*expression);
  if (!ids) return std::unexpected(ids.error());
  const auto [group, id] = *ids;
  queue_.push_back(QueuedMemoExpr{expression->expr, group, id});
  identities_[digest].push_back(MemoizedIdentity{std::move(*expression), group, id});
  return group;
}

}  // namespace quarn::planner
