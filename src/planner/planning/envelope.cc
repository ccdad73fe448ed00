#include "planner/planning/envelope.h"

#include <memory>
#include <variant>

#include "base/try.h"
#include "planner/planning/native/context_usage.h"
#include "planner/planning/native/convert.h"
#include "planner/planning/trace_record.h"

namespace quarn::planner {
namespace {

using Kind = ast::AstNode::Kind;

PlannerError read_only(ReadOnlyWriteOp op) { return PlannerError::ReadOnlyInWriteBatch{op}; }

template <class Batch>
std::expected<PlanEnvelope, PlannerError> envelope_of(const Batch& batch, bool write) {
  ReturnPlan returns = QUARN_TRY(return_plan(batch.returns));
  PlanEnvelope envelope{PlanningTrace{}, std::move(returns), write};
  trace::push_entries(envelope.trace, "entry", batch.entries);
  return envelope;
}

}  // namespace

std::expected<PlanEnvelope, PlannerError> PlanEnvelope::read(const ast::ReadBatch& batch) {
  return envelope_of(batch, false);
}

std::expected<PlanEnvelope, PlannerError> PlanEnvelope::write_batch(const ast::WriteBatch& batch) {
  QUARN_TRY(validate_write_entries(batch.entries));
  return envelope_of(batch, true);
}

std::expected<void, PlannerError> validate_write_entries(const std::vector<ast::BatchEntry>& entries) {
  for (const ast::BatchEntry& entry : entries) {
    if (const auto* query = std::get_if<std::unique_ptr<ast::NamedQuery>>(&entry.form)) {
      if ((*query)->root) QUARN_TRY(validate_write_root(*(*query)->root));
    } else {
      QUARN_TRY(validate_write_entries(std::get<ast::ForEach>(entry.form).body));
    }
  }
  return {};
}

std::expected<void, PlannerError> validate_write_root(const ast::AstNode& root) {
  // Down the chain first: a read-only step on it is reported before any
  // sub-traversal. Then the sub-traversals, from the source's end up, each
  // after the input chain of its step.
  std::vector<const ast::AstNode*> chain;
  for (const ast::AstNode* step = &root; step != nullptr; step = step->input()) {
    if (step->kind() == Kind::Bind) return std::unexpected(read_only(ReadOnlyWriteOp::Bind));
    if (step->kind() == Kind::ProjectBindings) return std::unexpected(read_only(ReadOnlyWriteOp::ProjectBindings));
    chain.push_back(step);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (const ast::AstNode* sub : native::sub_traversals(**it)) {
      if (sub != nullptr) QUARN_TRY(validate_write_root(*sub));
    }
  }
  return {};
}

std::expected<ReturnPlan, PlannerError> return_plan(const std::vector<std::string>& returns) {
  std::vector<NonEmptyString> names;
  names.reserve(returns.size());
  for (const std::string& text : returns) {
    NonEmptyString name = QUARN_TRY(native::required_name(text, NameField::Return));
    names.push_back(std::move(name));
  }
  std::optional<AtLeast<NonEmptyString, 1>> list = AtLeast<NonEmptyString, 1>::try_from_vec(std::move(names));
  if (!list) return ReturnPlan{};
  auto variables = ReturnVariables::create(*std::move(list));
  if (!variables) return std::unexpected(PlannerError::DuplicateReturnVariable{variables.error()});
  return ReturnPlan(*std::move(variables));
}

std::string_view ast_root_kind(const ast::AstNode& root) {
  const bool has_input = root.input() != nullptr;
  switch (root.kind()) {
    case Kind::AddE:
      return "add_edge";
    case Kind::AddN:
      return has_input ? "add_node" : "add_node_source";
    case Kind::Inject:
      return has_input ? "inject" : "inject_source";
    case Kind::DropEdgeById:
      return has_input ? "drop_edge_by_id" : "drop_edge_by_id_source";
    default:
      return ast::json_name(root.kind());
  }
}

}  // namespace quarn::planner
