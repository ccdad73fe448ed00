// Reads request bytes with the query-model reader, then runs the two static
// walks and the conversion of every entry root (for_each bodies included)
// and the planning of every entry condition. No input may fault; a root
// that converts must convert to the same expression and digest twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "ast/ast_node.h"
#include "ast/read.h"
#include "planner/planning/context.h"
#include "planner/planning/native/conditions.h"
#include "planner/planning/native/context_usage.h"
#include "planner/planning/native/root.h"

namespace {

using namespace quarn;
using namespace quarn::planner::native;

void convert_root(const planner::PlannerContext& context, const ast::AstNode& root) {
  (void)validate_ast_context(root, false);
  (void)validate_after_bind_with_context(root, false, StreamKind::Unknown);
  auto first = scoped_selectable_root_from_ast(context, root, false);
  auto second = scoped_selectable_root_from_ast(context, root, false);
  if (first.has_value() != second.has_value()) std::abort();
  if (!first) {
    if (first.error().message() != second.error().message()) std::abort();
    return;
  }
  if (first->has_value() != second->has_value()) std::abort();
  if (*first && !(**first == **second)) std::abort();
}

void convert_entries(const planner::PlannerContext& context, const std::vector<ast::BatchEntry>& entries) {
  for (const ast::BatchEntry& entry : entries) {
    if (const auto* query = std::get_if<std::unique_ptr<ast::NamedQuery>>(&entry.form)) {
      if ((*query)->condition) (void)conditions::initial(*(*query)->condition);
      if ((*query)->root) convert_root(context, *(*query)->root);
    } else {
      convert_entries(context, std::get<ast::ForEach>(entry.form).body);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto request = ast::read_query_request(input);
  if (!request) return 0;
  const planner::PlannerContext context;
  convert_entries(context, request->query.entries());
  return 0;
}
