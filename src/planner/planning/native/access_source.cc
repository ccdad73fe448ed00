#include "planner/planning/native/access_source.h"

#include "base/overloaded.h"
#include "base/try.h"
#include "planner/analysis/labels.h"
#include "planner/analysis/prune.h"
#include "planner/planning/native/element_refs.h"
#include "planner/planning/native/search.h"

namespace quarn::planner::native {
namespace {

using ast::AstNode;
using Kind = AstNode::Kind;

template <class K, class Ref>
std::expected<AccessPlan<K>, PlannerError> access_plan_of(const Ref& reference) {
  using Plan = AccessPlan<K>;
  return std::visit(
      [](const auto& form) -> std::expected<Plan, PlannerError> {
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, typename Ref::All>) {
          return Plan(typename Plan::AllScan{});
        } else if constexpr (std::is_same_v<T, typename Ref::Ids>) {
          std::optional<ElementIds> ids = QUARN_TRY(element_ids(form.ids, K::kElement));
          if (!ids) return Plan(typename Plan::Empty{});
          return Plan(typename Plan::PointIds{std::move(*ids)});
        } else if constexpr (std::is_same_v<T, typename Ref::Var>) {
          NonEmptyString variable = QUARN_TRY(required_name(form.name, NameField::Variable));
          return Plan(typename Plan::FromVar{std::move(variable)});
        } else {
          NonEmptyString param = QUARN_TRY(required_name(form.name, NameField::Param));
          return Plan(typename Plan::FromParam{std::move(param)});
        }
      },
      reference.form());
}

template <class K>
std::expected<NativeAccessStream, PlannerError> predicate_stream(const ast::Predicate& predicate,
                                                                 AccessPath (*path_of)(AccessPlan<K>)) {
  using Plan = AccessPlan<K>;
  SourcePredicatePlan analysed = QUARN_TRY(SourcePredicatePlan::create(predicate));
  return std::visit(
      [&](auto& form) -> NativeAccessStream {
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, SourcePredicatePlan::Empty>) {
          return NativeAccessStream(path_of(Plan(typename Plan::Empty{})));
        } else if constexpr (std::is_same_v<T, SourcePredicatePlan::All>) {
          return NativeAccessStream(path_of(Plan(typename Plan::AllScan{})));
        } else if constexpr (std::is_same_v<T, SourcePredicatePlan::LabelScope>) {
          NativeAccessStream stream(path_of(Plan(typename Plan::LabelScan{std::move(form.label)})));
          if (form.residual) stream.push(StreamPipelineOp::Filter{std::move(*form.residual)});
          return stream;
        } else {
          NativeAccessStream stream(path_of(Plan(typename Plan::AllScan{})));
          stream.push(StreamPipelineOp::Filter{std::move(form.predicate)});
          return stream;
        }
      },
      analysed.form);
}

AccessPath node_path(NodeAccessPlan plan) { return AccessPath::node(std::move(plan)); }
AccessPath edge_path(EdgeAccessPlan plan) { return AccessPath::edge(std::move(plan)); }

// `property` = `value` as an equality of a property and a constant.
ast::Predicate property_equals(const std::string& property, ast::Expr value) {
  return ast::Predicate::Eq{ast::Expr::property(property), std::move(value)};
}

ast::Predicate label_equals(const std::string& label) {
  return property_equals(std::string(analysis::kLabelProperty),
                         ast::Expr::constant(ast::PropertyValue::string(label)));
}

std::expected<OrderKey, PlannerError> order_key(const std::string& property, ast::Order order) {
  NonEmptyString name = QUARN_TRY(required_name(property, NameField::Property));
  return OrderKey{std::move(name), order};
}

std::expected<OrderKeys, PlannerError> order_keys(const std::vector<ast::OrderKey>& keys) {
  std::vector<OrderKey> converted;
  converted.reserve(keys.size());
  for (const ast::OrderKey& key : keys) {
    OrderKey one = QUARN_TRY(order_key(key.property, key.order));
    converted.push_back(std::move(one));
  }
  std::optional<AtLeast<OrderKey, 1>> list = AtLeast<OrderKey, 1>::try_from_vec(std::move(converted));
  if (!list) return std::unexpected(PlannerError(PlannerError::EmptyOrderKeys{}));
  auto ordering = OrderKeys::create(std::move(*list));
  if (!ordering) return std::unexpected(PlannerError(PlannerError::DuplicateOrderKey{ordering.error()}));
  return std::move(*ordering);
}

// Names of within, without and inject are variables; the others are names.
NameField variable_name_field(PureStreamVariableOp::Kind kind) {
  using V = PureStreamVariableOp::Kind;
  return kind == V::Select || kind == V::Bind ? NameField::Name : NameField::Variable;
}

}  // namespace

std::expected<NodeAccessPlan, PlannerError> node_access_plan(const ast::NodeRef& reference) {
  return access_plan_of<NodeAccessKind>(reference);
}

std::expected<EdgeAccessPlan, PlannerError> edge_access_plan(const ast::EdgeRef& reference) {
  return access_plan_of<EdgeAccessKind>(reference);
}

std::expected<SourcePredicatePlan, PlannerError> SourcePredicatePlan::create(const ast::Predicate& predicate) {
  using Pruned = analysis::PrunedPredicate;
  Pruned pruned = QUARN_TRY(analysis::prune_statically_impossible_branches_inner(predicate));
  if (std::holds_alternative<Pruned::Impossible>(pruned.form)) return SourcePredicatePlan{Empty{}};
  if (std::holds_alternative<Pruned::AlwaysTrue>(pruned.form)) return SourcePredicatePlan{All{}};
  auto& kept = std::get<Pruned::Keep>(pruned.form);
  const auto* scope = std::get_if<analysis::LabelScope::Label>(&kept.scope.form);
  if (scope == nullptr) {
    QUARN_TRY(validate_predicate(kept.predicate));
    return SourcePredicatePlan{Filter{std::move(kept.predicate)}};
  }
  const NonEmptyString& label = scope->label;
  if (analysis::predicate_is_tautological_for_label(kept.predicate, label)) {
    return SourcePredicatePlan{LabelScope{label, std::nullopt}};
  }
  std::optional<ast::Predicate> residual;
  if (const auto* conjunction = std::get_if<ast::Predicate::And>(&kept.predicate.form())) {
    std::vector<ast::Predicate> left;
    for (const ast::Predicate& member : conjunction->predicates) {
      if (!analysis::predicate_is_tautological_for_label(member, label)) left.push_back(member);
    }
    if (left.empty()) return SourcePredicatePlan{LabelScope{label, std::nullopt}};
    if (left.size() == 1) {
      residual = std::move(left.front());
    } else {
      residual = ast::Predicate(ast::Predicate::And{std::move(left)});
    }
  } else {
    residual = std::move(kept.predicate);
  }
  QUARN_TRY(validate_predicate(*residual));
  return SourcePredicatePlan{LabelScope{label, std::move(residual)}};
}

std::expected<NativeAccessStream, PlannerError> node_predicate_stream(const ast::Predicate& predicate) {
  return predicate_stream<NodeAccessKind>(predicate, &node_path);
}

std::expected<NativeAccessStream, PlannerError> edge_predicate_stream(const ast::Predicate& predicate) {
  return predicate_stream<EdgeAccessKind>(predicate, &edge_path);
}

std::optional<NativeSourceAst> source_from_ast(const AstNode& step) {
  switch (step.kind()) {
    case Kind::Nodes:
      return &payload<AstNode::Nodes>(step);
    case Kind::Edges:
      return &payload<AstNode::Edges>(step);
    case Kind::NodesWhere:
      return &payload<AstNode::NodesWhere>(step);
    case Kind::EdgesWhere:
      return &payload<AstNode::EdgesWhere>(step);
    case Kind::TextSearchNodes:
      return &payload<AstNode::TextSearchNodes>(step);
    case Kind::VectorSearchNodes:
      return &payload<AstNode::VectorSearchNodes>(step);
    case Kind::TextSearchEdges:
      return &payload<AstNode::TextSearchEdges>(step);
    case Kind::VectorSearchEdges:
      return &payload<AstNode::VectorSearchEdges>(step);
    default:
      return std::nullopt;
  }
}

std::expected<NativeAccessStream, PlannerError> into_stream(const NativeSourceAst& source,
                                                            const PlannerContext& context) {
  // A search step's fields as the search planner reads them.
  auto text_input = [](const auto& step) {
    return SearchStepInput{step.label, step.property, &step.tenant_value, &step.query_text, &step.k};
  };
  auto vector_input = [](const auto& step) {
    return SearchStepInput{step.label, step.property, &step.tenant_value, &step.query_vector, &step.k};
  };
  return std::visit(
      base::Overloaded{
          [](const AstNode::Nodes* nodes) -> std::expected<NativeAccessStream, PlannerError> {
            NodeAccessPlan plan = QUARN_TRY(node_access_plan(nodes->reference));
            return NativeAccessStream(AccessPath::node(std::move(plan)));
          },
          [](const AstNode::Edges* edges) -> std::expected<NativeAccessStream, PlannerError> {
            EdgeAccessPlan plan = QUARN_TRY(edge_access_plan(edges->reference));
            return NativeAccessStream(AccessPath::edge(std::move(plan)));
          },
          [](const AstNode::NodesWhere* where) { return node_predicate_stream(where->predicate); },
          [](const AstNode::EdgesWhere* where) { return edge_predicate_stream(where->predicate); },
          [&](const AstNode::TextSearchNodes* search) -> std::expected<NativeAccessStream, PlannerError> {
            NodeAccessPlan plan = QUARN_TRY(node_text_search(context, text_input(*search)));
            return NativeAccessStream(AccessPath::node(std::move(plan)));
          },
          [&](const AstNode::VectorSearchNodes* search) -> std::expected<NativeAccessStream, PlannerError> {
            NodeAccessPlan plan = QUARN_TRY(node_vector_search(context, vector_input(*search)));
            return NativeAccessStream(AccessPath::node(std::move(plan)));
          },
          [&](const AstNode::TextSearchEdges* search) -> std::expected<NativeAccessStream, PlannerError> {
            EdgeAccessPlan plan = QUARN_TRY(edge_text_search(context, text_input(*search)));
            return NativeAccessStream(AccessPath::edge(std::move(plan)));
          },
          [&](const AstNode::VectorSearchEdges* search) -> std::expected<NativeAccessStream, PlannerError> {
            EdgeAccessPlan plan = QUARN_TRY(edge_vector_search(context, vector_input(*search)));
            return NativeAccessStream(AccessPath::edge(std::move(plan)));
          }},
      source);
}

bool is_wrapper(const AstNode& step) {
  switch (step.kind()) {
    case Kind::Has:
    case Kind::HasLabel:
    case Kind::EdgeHasLabel:
    case Kind::HasKey:
    case Kind::Where:
    case Kind::EdgeHas:
    case Kind::Dedup:
    case Kind::Limit:
    case Kind::Skip:
    case Kind::Range:
    case Kind::OrderBy:
    case Kind::OrderByMultiple:
    case Kind::Within:
    case Kind::Without:
    case Kind::Select:
    case Kind::Bind:
    case Kind::As:
    case Kind::Store:
      return true;
    case Kind::Inject:
      return step.input() != nullptr;
    default:
      return false;
  }
}

std::optional<std::pair<NativeAccessStreamOp, const AstNode*>> wrapper_from_ast(const AstNode& step) {
  using Op = NativeAccessStreamOp;
  using V = PureStreamVariableOp::Kind;
  using W = StreamVariableWriteOp::Kind;
  if (!is_wrapper(step)) return std::nullopt;
  const AstNode* input = step.input();
  auto with_input = [&](auto form) { return std::pair{Op{std::move(form)}, input}; };
  switch (step.kind()) {
    case Kind::Has: {
      const auto& has = payload<AstNode::Has>(step);
      return with_input(Op::Filter{property_equals(has.property, ast::Expr::constant(has.value))});
    }
    case Kind::HasLabel:
      return with_input(Op::Filter{label_equals(payload<AstNode::HasLabel>(step).label)});
    case Kind::EdgeHasLabel:
      return with_input(Op::Filter{label_equals(payload<AstNode::EdgeHasLabel>(step).label)});
    case Kind::HasKey:
      return with_input(Op::Filter{ast::Predicate::HasKey{payload<AstNode::HasKey>(step).property}});
    case Kind::Where:
      return with_input(Op::Filter{payload<AstNode::Where>(step).predicate});
    case Kind::EdgeHas: {
      const auto& has = payload<AstNode::EdgeHas>(step);
      ast::Expr value = std::holds_alternative<ast::PropertyValue>(has.value.form())
                            ? ast::Expr::constant(std::get<ast::PropertyValue>(has.value.form()))
                            : std::get<ast::Expr>(has.value.form());
      return with_input(Op::Filter{property_equals(has.property, std::move(value))});
    }
    case Kind::Dedup:
      return with_input(Op::Distinct{});
    case Kind::Limit:
      return with_input(Op::Limit{&payload<AstNode::Limit>(step).count});
    case Kind::Skip:
      return with_input(Op::Skip{&payload<AstNode::Skip>(step).count});
    case Kind::Range: {
      const auto& range = payload<AstNode::Range>(step);
      return with_input(Op::Range{&range.start, &range.end});
    }
    case Kind::OrderBy: {
      const auto& order = payload<AstNode::OrderBy>(step);
      return with_input(Op::OrderBy{&order.property, order.order});
    }
    case Kind::OrderByMultiple:
      return with_input(Op::OrderByMultiple{&payload<AstNode::OrderByMultiple>(step).orderings});
    case Kind::Within:
      return with_input(Op::Variable{V::Within, &payload<AstNode::Within>(step).variable});
    case Kind::Without:
      return with_input(Op::Variable{V::Without, &payload<AstNode::Without>(step).variable});
    case Kind::Inject:
      return with_input(Op::Variable{V::Inject, &payload<AstNode::Inject>(step).variable});
    case Kind::Select:
      return with_input(Op::Variable{V::Select, &payload<AstNode::Select>(step).name});
    case Kind::Bind:
      return with_input(Op::Variable{V::Bind, &payload<AstNode::Bind>(step).name});
    case Kind::As:
      return with_input(Op::VariableWrite{W::As, &payload<AstNode::As>(step).name});
    default:
      return with_input(Op::VariableWrite{W::Store, &payload<AstNode::Store>(step).name});
  }
}

std::expected<StreamPipelineOp, PlannerError> plain_stream_op(const NativeAccessStreamOp& op) {
  using Op = NativeAccessStreamOp;
  return std::visit(
      [](const auto& form) -> std::expected<StreamPipelineOp, PlannerError> {
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, Op::Filter>) {
          return filter_op(form.predicate);
        } else if constexpr (std::is_same_v<T, Op::Distinct>) {
          return StreamPipelineOp(StreamPipelineOp::Distinct{});
        } else if constexpr (std::is_same_v<T, Op::Limit>) {
          StreamBoundPlan count = QUARN_TRY(stream_bound_plan(*form.count));
          return StreamPipelineOp(StreamPipelineOp::Limit{std::move(count)});
        } else if constexpr (std::is_same_v<T, Op::Skip>) {
          StreamBoundPlan count = QUARN_TRY(stream_bound_plan(*form.count));
          return StreamPipelineOp(StreamPipelineOp::Skip{std::move(count)});
        } else if constexpr (std::is_same_v<T, Op::Range>) {
          StreamRangePlan range = QUARN_TRY(stream_range_plan(*form.start, *form.end));
          return StreamPipelineOp(StreamPipelineOp::Range{std::move(range)});
        } else if constexpr (std::is_same_v<T, Op::OrderBy>) {
          OrderKey key = QUARN_TRY(order_key(*form.property, form.order));
          auto ordering = OrderKeys::create(AtLeast<OrderKey, 1>::from_one_and_rest(std::move(key), {}));
          return StreamPipelineOp(StreamPipelineOp::Order{std::move(*ordering)});
        } else if constexpr (std::is_same_v<T, Op::OrderByMultiple>) {
          OrderKeys ordering = QUARN_TRY(order_keys(*form.keys));
          return StreamPipelineOp(StreamPipelineOp::Order{std::move(ordering)});
        } else if constexpr (std::is_same_v<T, Op::Variable>) {
          NonEmptyString name = QUARN_TRY(required_name(*form.name, variable_name_field(form.kind)));
          return StreamPipelineOp(StreamPipelineOp::Variable{{form.kind, name.value()}});
        } else {
          NonEmptyString name = QUARN_TRY(required_name(*form.name, NameField::Name));
          return StreamPipelineOp(StreamPipelineOp::VariableWrite{{form.kind, name.value()}});
        }
      },
      op.form);
}

std::expected<void, PlannerError> append_to(const NativeAccessStreamOp& op, NativeAccessStream& stream) {
  using Op = NativeAccessStreamOp;
  if (const auto* filter = std::get_if<Op::Filter>(&op.form)) return stream.filter(filter->predicate);
  if (const auto* limit = std::get_if<Op::Limit>(&op.form)) return stream.limit(*limit->count);
  if (const auto* skip = std::get_if<Op::Skip>(&op.form)) return stream.skip(*skip->count);
  if (const auto* range = std::get_if<Op::Range>(&op.form)) return stream.range(*range->start, *range->end);
  StreamPipelineOp converted = QUARN_TRY(plain_stream_op(op));
  stream.push(std::move(converted));
  return {};
}

Converted<NativeAccessStream> native_access_stream_from_ast(const PlannerContext& context, const AstNode& step) {
  // Find the chain's source first, so that a chain that is no access stream
  // costs a walk and builds nothing.
  std::vector<const AstNode*> wrappers;
  const AstNode* at = &step;
  while (is_wrapper(*at)) {
    wrappers.push_back(at);
    at = at->input();
  }
  std::optional<NativeSourceAst> source = source_from_ast(*at);
  if (!source) return std::nullopt;
  NativeAccessStream stream = QUARN_TRY(into_stream(*source, context));
  for (auto it = wrappers.rbegin(); it != wrappers.rend(); ++it) {
    auto wrapper = wrapper_from_ast(**it);
    QUARN_TRY(append_to(wrapper->first, stream));
  }
  return std::optional<NativeAccessStream>(std::move(stream));
}

}  // namespace quarn::planner::native
