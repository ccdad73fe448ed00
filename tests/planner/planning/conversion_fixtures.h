// Builders for the conversion tests: requests read by the query-model
// reader, expected logical expressions built by hand, and the outcome of a
// conversion as one comparable text (canonical JSON, "error: <message>" or
// "none").
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ast/ast_node.h"
#include "ast/canonical_json.h"
#include "ast/read.h"
#include "planner/logical/logical_expr.h"
#include "planner/planning/context.h"
#include "planner/planning/native/context_usage.h"
#include "planner/planning/native/root.h"

namespace quarn::planner::native::testing {

inline NonEmptyString name(const std::string& text) { return *NonEmptyString::try_new(text); }

// A read request with one entry whose root step is `root_json`.
inline ast::QueryRequest request_with_root(const std::string& root_json) {
  auto request = ast::read_query_request(R"({"request_type":"read","query":{"read":{"entries":[{"query":{"root":)" +
                                         root_json + "}}]}}}");
  if (!request) throw std::runtime_error("request does not read: " + request.error().to_string());
  return std::move(*request);
}

inline const ast::AstNode& root_of(const ast::QueryRequest& request) {
  const auto& entry = request.query.entries().front();
  return *std::get<std::unique_ptr<ast::NamedQuery>>(entry.form)->root;
}

inline ast::Predicate pred(const std::string& json) {
  auto read = json::read_document(json, [](json::Reader& r) { return ast::read_predicate(r); });
  if (!read) throw std::runtime_error("predicate does not read: " + json);
  return std::move(*read);
}

inline ast::Expr expr(const std::string& json) {
  auto read = json::read_document(json, [](json::Reader& r) { return ast::read_expr(r); });
  if (!read) throw std::runtime_error("expression does not read: " + json);
  return std::move(*read);
}

inline std::string text(const LogicalExpr& e) { return ast::canonical_json(e); }
inline std::string error_text(const std::string& message) { return "error: " + message; }

// The two walks, then the entry conversion, as one text.
inline std::string convert_entry(const std::string& root_json, const PlannerContext& context = {}) {
  const ast::QueryRequest request = request_with_root(root_json);
  const ast::AstNode& root = root_of(request);
  if (auto valid = validate_ast_context(root, false); !valid) return error_text(valid.error().message());
  if (auto valid = validate_after_bind_with_context(root, false, StreamKind::Unknown); !valid) {
    return error_text(valid.error().message());
  }
  auto converted = scoped_selectable_root_from_ast(context, root, false);
  if (!converted) return error_text(converted.error().message());
  if (!*converted) return "none";
  return text((*converted)->expr);
}

// Access paths and plans.
inline AccessPath node_path(NodeAccessPlan plan) { return AccessPath::node(std::move(plan)); }
inline AccessPath edge_path(EdgeAccessPlan plan) { return AccessPath::edge(std::move(plan)); }
inline AccessPath all_nodes() { return node_path(NodeAccessPlan::AllScan{}); }
inline AccessPath node_label(const std::string& label) { return node_path(NodeAccessPlan::LabelScan{name(label)}); }
inline AccessPath node_ids(std::vector<std::uint64_t> ids) {
  return node_path(NodeAccessPlan::PointIds{*ElementIds::create(*AtLeast<std::uint64_t, 1>::try_from_vec(ids))});
}

// Stream operations.
using Op = StreamPipelineOp;
inline Op filter(const std::string& predicate_json) { return Op::Filter{pred(predicate_json)}; }
inline Op window(std::uint64_t start, std::optional<std::uint64_t> end) { return Op::Window{{start, end}}; }
inline Op limit(std::uint64_t n) { return Op::Limit{StreamBoundPlan(n)}; }
inline Op expand(ExpandDirection direction, ExpandOutput output, std::optional<std::string> label = std::nullopt) {
  return Op::Expand{{direction, output, label ? ExpandLabelPlan::label(name(*label)) : ExpandLabelPlan::any()}};
}
inline Op variable(PureStreamVariableOp::Kind kind, const std::string& variable) {
  return Op::Variable{{kind, variable}};
}
inline Op order(std::vector<std::pair<std::string, ast::Order>> keys) {
  std::vector<OrderKey> list;
  for (auto& [property, direction] : keys) list.push_back(OrderKey{name(property), direction});
  return Op::Order{*OrderKeys::create(*AtLeast<OrderKey, 1>::try_from_vec(std::move(list)))};
}
inline AtLeast<Op, 1> ops(std::vector<Op> list) { return *AtLeast<Op, 1>::try_from_vec(std::move(list)); }

// Logical expressions.
inline LogicalExpr access_pipeline(AccessPath path, std::vector<Op> list) {
  return *AccessPipeline::try_new(std::move(path), ops(std::move(list)));
}
inline RootStream stream_of(LogicalExpr e) { return *RootStream::from_expr(std::move(e)); }
inline LogicalExpr root_pipeline(LogicalExpr input, std::vector<Op> list) {
  return *RootPipeline::try_new(stream_of(std::move(input)), ops(std::move(list)));
}
inline LogicalExpr project(LogicalExpr input, ProjectionPlan projection) {
  return StreamProject{stream_of(std::move(input)), std::move(projection)};
}
inline LogicalExpr count_of(LogicalExpr input) { return project(std::move(input), ProjectionPlan::Unit::Count); }

}  // namespace quarn::planner::native::testing
