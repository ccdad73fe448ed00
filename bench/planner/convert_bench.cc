// Conversion of request roots into logical expressions: one long chain of
// navigation, filter and window steps, and a write batch of many entries,
// each through the two static walks and the entry conversion.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ast/ast_node.h"
#include "ast/read.h"
#include "planner/planning/context.h"
#include "planner/planning/native/context_usage.h"
#include "planner/planning/native/root.h"

namespace quarn::planner::native {
namespace {

using ast::AstNode;

// `nodes` then `steps - 1` steps cycling through an expansion, a filter, a
// limit and a variable write.
ast::AstNodePtr long_chain(int steps) {
  ast::AstNodePtr chain = ast::make_step(AstNode::Nodes{ast::NodeRef::all()});
  for (int i = 1; i < steps; ++i) {
    switch (i % 4) {
      case 0:
        chain = ast::make_step(AstNode::Out{std::move(chain), "KNOWS"});
        break;
      case 1:
        chain = ast::make_step(
            AstNode::Has{std::move(chain), "p" + std::to_string(i), ast::PropertyValue::i64(i)});
        break;
      case 2:
        chain = ast::make_step(AstNode::Limit{std::move(chain), ast::StreamBound(std::uint64_t(100 + i))});
        break;
      default:
        chain = ast::make_step(AstNode::As{std::move(chain), "v" + std::to_string(i)});
        break;
    }
  }
  return chain;
}

bool convert(const PlannerContext& context, const AstNode& root) {
  if (!validate_ast_context(root, false)) return false;
  if (!validate_after_bind_with_context(root, false, StreamKind::Unknown)) return false;
  auto converted = scoped_selectable_root_from_ast(context, root, false);
  return converted.has_value() && converted->has_value();
}

void BM_ConvertLongChain(benchmark::State& state) {
  const PlannerContext context;
  const ast::AstNodePtr chain = long_chain(static_cast<int>(state.range(0)));
  if (!convert(context, *chain)) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(convert(context, *chain));
}
BENCHMARK(BM_ConvertLongChain)->Arg(120);

// A write batch: node additions with properties, and property writes over
// listed nodes, alternating.
ast::QueryRequest write_batch(int entries) {
  std::string json = R"({"request_type":"write","query":{"write":{"entries":[)";
  for (int i = 0; i < entries; ++i) {
    if (i > 0) json += ',';
    const std::string n = std::to_string(i);
    if (i % 2 == 0) {
      json += R"({"query":{"root":{"add_n":{"label":"Person","properties":[["name",{"value":{"string":"n)" + n +
              R"("}}],["age",{"expr":{"constant":{"i64":)" + n + "}}}]]}}}}";
    } else {
      json += R"({"query":{"root":{"set_property":{"input":{"has_label":[{"nodes":[{"ids":[)" + n +
              R"(]}]},"Person"]},"name":"seen","value":{"expr":{"param":"now"}}}}}})";
    }
  }
  json += R"(],"returns":[]}}})";
  auto request = ast::read_query_request(json);
  if (!request) std::abort();
  return std::move(*request);
}

void BM_ConvertWriteBatch(benchmark::State& state) {
  const PlannerContext context;
  const ast::QueryRequest request = write_batch(static_cast<int>(state.range(0)));
  std::vector<const AstNode*> roots;
  for (const auto& entry : request.query.entries()) {
    roots.push_back(std::get<std::unique_ptr<ast::NamedQuery>>(entry.form)->root.get());
  }
  for (auto _ : state) {
    for (const AstNode* root : roots) {
      if (!convert(context, *root)) std::abort();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ConvertWriteBatch)->Arg(1000);

}  // namespace
}  // namespace quarn::planner::native
