// Selected plans drawn from a small grammar (every access plan kind, every
// stream operation, each terminal, branches and repeats nested two deep,
// for_each bodies), lowered whole. A well-formed selection must lower to a
// validated plan; one whose physical side was spoiled on purpose must fail
// with one of the lowering's own texts. Nothing may crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lowering_fixtures.h"

namespace quarn::planner {
namespace {

using namespace lowering_testing;  // NOLINT

const StorageCostProfile kProfile;

class Grammar {
 public:
  explicit Grammar(std::uint64_t seed) : rng_(seed) {}

  // Whether everything drawn so far is well formed.
  bool sound() const { return sound_; }

  SelectedExecutableBatchEntries batch(int depth) {
    SelectedExecutableBatchEntries entries{initial_entry(depth), {}};
    const int followups = below(3);
    for (int i = 0; i < followups; ++i) entries.followups.push_back(followup_entry(depth));
    return entries;
  }

 private:
  int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }
  bool chance(int percent) { return below(100) < percent; }
  // A physical operation replaced by a wrong one now and then.
  bool spoil() {
    if (!chance(4)) return false;
    sound_ = false;
    return true;
  }

  SelectedInitialExecutableBatchEntry initial_entry(int depth) {
    if (depth < 2 && chance(15)) return for_each(depth);
    return ast::Box<SelectedExecutableRunEntry<BatchVariableConditionPlan>>(
        SelectedExecutableRunEntry<BatchVariableConditionPlan>{root(depth), output(), std::nullopt});
  }

  SelectedFollowupExecutableBatchEntry followup_entry(int depth) {
    if (depth < 2 && chance(15)) return for_each(depth);
    std::optional<BatchConditionPlan> condition;
    if (chance(50)) condition = BatchPreviousResultNotEmpty{};
    return ast::Box<SelectedExecutableRunEntry<BatchConditionPlan>>(
        SelectedExecutableRunEntry<BatchConditionPlan>{root(depth), output(), condition});
  }

  SelectedForEachBatch for_each(int depth) { return SelectedForEachBatch{name("items"), batch(depth + 1)}; }

  std::optional<NonEmptyString> output() {
    if (chance(50)) return std::nullopt;
    return name("v" + std::to_string(below(4)));
  }

  // --- access plans -------------------------------------------------------

  template <class K>
  AccessPlan<K> leaf(int kind) {
    using P = AccessPlan<K>;
    switch (kind) {
      case 0:
        return typename P::Empty{};
      case 1: {
        const std::uint64_t n = chance(10) ? 300 : 1 + static_cast<std::uint64_t>(below(5));
        return typename P::PointIds{ids(first_ids(n))};
      }
      case 2:
        return typename P::FromParam{name("ids")};
      case 3:
        return typename P::FromVar{name("seen")};
      case 4:
        return typename P::AllScan{};
      case 6:
        return equality_of<K>();
      case 7:
        return range_of<K>();
      case 8: {
        SearchLimitPlan k = chance(50) ? *SearchLimitPlan::literal(1 + static_cast<std::uint64_t>(below(20)))
                                       : SearchLimitPlan::expr(ExprPlan{ast::Expr::param("k")});
        return typename P::VectorSearch{typename K::SearchKey{name("Doc"), name("v")},
                                        SearchIndexPlan{name("vector"), SearchTenantPlan::Unscoped{}},
                                        *VectorQueryInputPlan::create(PV::f32_array({1.0f, 2.0f})), std::move(k)};
      }
      case 9:
        return typename P::TextSearch{typename K::SearchKey{name("Doc"), name("body")},
                                      SearchIndexPlan{name("text"), SearchTenantPlan::Unscoped{}},
                                      TextQueryInputPlan(name("hello")),
                                      *SearchLimitPlan::literal(1 + static_cast<std::uint64_t>(below(20)))};
      default:
        return typename P::LabelScan{name("L" + std::to_string(below(3)))};
    }
  }

  template <class K>
  AccessPlan<K> equality_of() {
    using P = AccessPlan<K>;
    const IndexValue value = *SecondaryIndexLiteral::create(PV::i64(below(9)));
    if constexpr (std::is_same_v<K, NodeAccessKind>) {
      const auto uniqueness = chance(50) ? catalog::IndexUniqueness::Unique : catalog::IndexUniqueness::NonUnique;
      return typename P::EqualityIndex{catalog::NodeEqualityIndexMeta{name("eq"), uniqueness},
                                       *catalog::ScopedPropertyKey::try_new("L", "p"), value};
    } else {
      return typename P::EqualityIndex{catalog::EdgeEqualityIndexMeta{name("eq")},
                                       *catalog::ScopedPropertyKey::try_new("L", "p"), value};
    }
  }

  template <class K>
  AccessPlan<K> range_of() {
    using P = AccessPlan<K>;
    const auto direction = chance(50) ? ast::RangeIndexDirection::Asc : ast::RangeIndexDirection::Desc;
    return typename P::RangeIndex{typename K::RangeIndexMeta{name("range")},
                                  *catalog::ScopedPropertyDirectionKey::try_new("L", "p", direction),
                                  IndexRange::All{}};
  }

  template <class K>
  AccessPlan<K> plan() {
    using P = AccessPlan<K>;
    const int kind = below(13);
    if (kind == 10 || kind == 11) {
      std::vector<AccessSourcePlan<K>> members;
      const int count = 2 + below(2);
      for (int i = 0; i < count; ++i) members.push_back(AccessSourcePlan<K>::from_unfiltered(leaf<K>(below(10))));
      auto set = *AtLeast<AccessSourcePlan<K>, 2>::try_from_vec(std::move(members));
      if (kind == 10) return typename P::Intersect{std::move(set)};
      return typename P::Union{std::move(set)};
    }
    if (kind == 12) {
      // A filtered scan never stands as a path of its own: the optimizer
      // reads it through an access filter, so the lowering refuses it.
      sound_ = false;
      return typename P::ScanThenFilter{AccessSourcePlan<K>::from_unfiltered(leaf<K>(below(10))), predicate()};
    }
    return leaf<K>(kind);
  }

  // The physical access that reads `plan`.
  template <class K>
  PhysicalAccess physical_access(const AccessPlan<K>& plan, ElementKind element) {
    using P = AccessPlan<K>;
    using A = PhysicalAccess;
    if (spoil()) return A::Expand{};
    const ElementKeyspace keyspace =
        element == ElementKind::Node ? ElementKeyspace::NodeProperty : ElementKeyspace::EdgeEndpoints;
    switch (plan.form().index()) {
      case 0:
        return A::Empty{};
      case 1: {
        const auto& ids = plan.template get_if<typename P::PointIds>()->ids.ids().items();
        if (ids.size() > 256 || chance(50)) return A::PointReads{KeyLocality::Close};
        if (ids.size() == 1) return KvReadPlan::Get{KvKey::from_id(keyspace, ids[0])};
        std::vector<IndexedKvKey> keys;
        for (std::size_t i = 0; i < ids.size(); ++i) keys.push_back(IndexedKvKey{i, KvKey::from_id(keyspace, ids[i])});
        return KvReadPlan(*KvMultiGetPlan::from_indexed_keys(*IndexedKvKeys::try_from_indexed(std::move(keys)),
                                                             KeyLocality::Close, 256));
      }
      case 2:
      case 3:
        return A::RuntimeInput{};
      case 4: {
        std::optional<PositiveUsize> limit;
        if (chance(30)) limit = PositiveUsize::try_new(1 + static_cast<std::uint64_t>(below(50)));
        if (chance(50)) {
          return KvReadPlan::RangeScan{keyspace, KvKeyBound::Unbounded{}, KvKeyBound::Unbounded{}, limit};
        }
        return KvReadPlan::PrefixScan{keyspace, *AtLeast<std::uint8_t, 1>::try_from_vec({1}), limit};
      }
      case 5:
        return A::LabelScan{};
      case 6:
        return A::EqualityIndex{};
      case 7:
        return A::RangeIndex{};
      case 8:
        return A::VectorSearch{};
      case 9:
        return A::TextSearch{};
      case 10:
        return A::SetIntersection{};
      case 11:
        return A::SetUnion{};
      default:
        return A::LabelScan{};
    }
  }

  // A path and the access operation that reads it.
  std::pair<AccessPath, PhysicalPipelineOp> path() {
    if (chance(70)) {
      NodeAccessPlan node = plan<NodeAccessKind>();
      PhysicalAccess access = physical_access(node, ElementKind::Node);
      return {AccessPath::node(std::move(node)), PhysicalElementAccess{ElementKind::Node, std::move(access)}};
    }
    EdgeAccessPlan edge = plan<EdgeAccessKind>();
    PhysicalAccess access = physical_access(edge, ElementKind::Edge);
    return {AccessPath::edge(std::move(edge)), PhysicalElementAccess{ElementKind::Edge, std::move(access)}};
  }

  // --- stream operations --------------------------------------------------

  StreamBoundPlan bound() {
    if (chance(20)) return StreamBoundPlan(ExprPlan{ast::Expr::param("n")});
    return StreamBoundPlan(static_cast<std::uint64_t>(below(30)));
  }

  AccessWindowRange window() {
    const std::uint64_t start = static_cast<std::uint64_t>(below(6));
    if (chance(40)) return AccessWindowRange{start == 0 ? 1 : start, std::nullopt};
    return AccessWindowRange{start, start + static_cast<std::uint64_t>(below(20))};
  }

  // An operation and the physical operation that runs it.
  std::pair<StreamPipelineOp, PhysicalPipelineOp> stream_op(bool allow_window, bool may_spoil) {
    using O = StreamPipelineOp;
    using V = PureStreamVariableOp::Kind;
    std::pair<StreamPipelineOp, PhysicalPipelineOp> out = [&]() -> std::pair<StreamPipelineOp, PhysicalPipelineOp> {
      switch (below(allow_window ? 10 : 9)) {
        case 0:
          return {O::Filter{predicate()}, PhysicalPipelineOp::ResidualFilter{}};
        case 1:
          return {O::Limit{bound()}, PhysicalStreamOp::Limit};
        case 2:
          return {O::Skip{bound()}, PhysicalStreamOp::Skip};
        case 3: {
          const std::uint64_t start = static_cast<std::uint64_t>(below(5));
          return {O::Range{*StreamRangePlan::create(ast::StreamBound(start),
                                                    ast::StreamBound(start + static_cast<std::uint64_t>(below(9))))},
                  PhysicalStreamOp::Range};
        }
        case 4:
          return {O::Order{*OrderKeys::create(
                      AtLeast<OrderKey, 1>::from_one_and_rest(OrderKey{name("p"), ast::Order::Desc}, {}))},
                  PhysicalPipelineOp::Sort{}};
        case 5: {
          const ExpandLabelPlan label = chance(50) ? ExpandLabelPlan::any() : ExpandLabelPlan::label(name("R"));
          const ExpandOutput reach = chance(50) ? ExpandOutput::Nodes : ExpandOutput::Edges;
          return {O::Expand{ExpandPlan{ExpandDirection::Out, reach, label}}, PhysicalStreamOp::Expand};
        }
        case 6:
          return {O::Variable{PureStreamVariableOp{static_cast<V>(below(5)), "x"}}, PhysicalStreamOp::Variable};
        case 7:
          return {O::VariableWrite{StreamVariableWriteOp{StreamVariableWriteOp::Kind::Store, "x"}},
                  PhysicalStreamOp::Variable};
        case 8:
          return {O::Distinct{}, PhysicalStreamOp::Distinct};
        default: {
          const AccessWindowRange w = window();
          return {O::Window{w}, w.end ? PhysicalStreamOp::Range : PhysicalStreamOp::Skip};
        }
      }
    }();
    if (may_spoil && spoil()) out.second = PhysicalPipelineOp::Empty{};
    return out;
  }

  // Operations with no window right after a window. Only the lowering
  // checks the operations of an access pipeline; selection already checked
  // those of a root pipeline, so only the former may be spoiled.
  std::pair<std::vector<StreamPipelineOp>, std::vector<PhysicalPipelineOp>> stream_ops(int count, bool may_spoil) {
    std::vector<StreamPipelineOp> logical;
    std::vector<PhysicalPipelineOp> physical;
    for (int i = 0; i < count; ++i) {
      const bool after_window = !logical.empty() && logical.back().kind() == StreamPipelineOpKind::Window;
      auto [op, run] = stream_op(!after_window, may_spoil);
      logical.push_back(std::move(op));
      physical.push_back(std::move(run));
    }
    return {std::move(logical), std::move(physical)};
  }

  // An access stream and its physical list.
  std::pair<AccessStream, std::vector<PhysicalPipelineOp>> access_stream() {
    auto [path_plan, access] = path();
    std::vector<PhysicalPipelineOp> ops = {access};
    switch (below(6)) {
      case 0:
        return {std::move(path_plan), std::move(ops)};
      case 1:
        ops.push_back(spoil() ? PhysicalPipelineOp(PhysicalStreamOp::Skip) : PhysicalPipelineOp::ResidualFilter{});
        return {AccessFilter{std::move(path_plan), predicate()}, std::move(ops)};
      case 2: {
        const AccessWindowRange w = chance(10) ? AccessWindowRange{} : window();
        if (!w.is_identity()) ops.push_back(w.end ? PhysicalStreamOp::Range : PhysicalStreamOp::Skip);
        if (spoil()) ops.push_back(PhysicalStreamOp::Limit);
        return {AccessWindow{std::move(path_plan), w}, std::move(ops)};
      }
      case 3:
        ops.push_back(spoil() ? PhysicalPipelineOp(PhysicalStreamOp::Distinct) : PhysicalPipelineOp::Sort{});
        return {AccessOrder{std::move(path_plan), *OrderKeys::create(AtLeast<OrderKey, 1>::from_one_and_rest(
                                                      OrderKey{name("p"), ast::Order::Asc}, {}))},
                std::move(ops)};
      case 4:
        ops.push_back(spoil() ? PhysicalPipelineOp(PhysicalPipelineOp::Sort{})
                              : PhysicalPipelineOp(PhysicalStreamOp::Distinct));
        return {AccessDistinct{std::move(path_plan)}, std::move(ops)};
      default: {
        auto [logical, physical] = stream_ops(1 + below(3), true);
        ops.insert(ops.end(), physical.begin(), physical.end());
        auto pipeline =
            AccessPipeline::try_new(std::move(path_plan), *AtLeast<StreamPipelineOp, 1>::try_from_vec(logical));
        return {*std::move(pipeline), std::move(ops)};
      }
    }
  }

  // --- roots --------------------------------------------------------------

  SelectedPhysicalPlan selected(PhysicalExpr expr, EffectKind effect = EffectKind::Pure) {
    DeliveredProperties delivered;
    delivered.effect = effect;
    CostVector cost;
    cost.latency = static_cast<std::uint64_t>(below(1000));
    return SelectedPhysicalPlan{delivered, std::move(expr), cost};
  }

  static PhysicalExpr physical_pipeline(std::vector<PhysicalPipelineOp> ops) {
    return PhysicalPipeline{*AtLeast<PhysicalPipelineOp, 1>::try_from_vec(std::move(ops))};
  }

  // A root stream input and the physical operations it needs in front of
  // its parent's own.
  std::pair<SelectedRootStreamInput, std::vector<PhysicalPipelineOp>> input(int depth) {
    const int kind = below(depth < 2 ? 10 : 8);
    if (kind < 6) {
      auto [stream, ops] = access_stream();
      return {std::move(stream), std::move(ops)};
    }
    if (kind < 8) {
      return {VariableSource{"src"}, {spoil() ? PhysicalStreamOp::Limit : PhysicalStreamOp::Variable}};
    }
    // A nested root is lowered as a run root of its own.
    if (chance(50)) return {ast::Box<SelectedRootPipeline>(pipeline_root(depth + 1)), {}};
    return {ast::Box<SelectedRootBranch>(branch_root(depth + 1)), {}};
  }

  SelectedRootPipeline pipeline_root(int depth) {
    auto [in, prefix] = input(depth);
    auto [logical, physical] = stream_ops(1 + below(3), false);
    // A window cannot directly follow the input's own window: keep the
    // suffix free of leading windows.
    if (logical.front().kind() == StreamPipelineOpKind::Window) {
      logical.front() = StreamPipelineOp::Distinct{};
      physical.front() = PhysicalStreamOp::Distinct;
    }
    prefix.insert(prefix.end(), physical.begin(), physical.end());
    auto root = SelectedRootPipeline::create(selected(physical_pipeline(std::move(prefix))), provenance(),
                                             std::move(in),
                                             *AtLeast<StreamPipelineOp, 1>::try_from_vec(std::move(logical)));
    return *std::move(root);
  }

  SelectedRootTerminalPlan terminal_root(int depth) {
    auto [in, prefix] = input(depth);
    using Terminal = std::pair<SelectedRootTerminal, PhysicalStreamOp>;
    Terminal terminal = [&]() -> Terminal {
      switch (below(6)) {
        case 0:
          return {ProjectionPlan(ProjectionPlan::Unit::Count), PhysicalStreamOp::Project};
        case 1:
          return {ProjectionPlan(ProjectionPlan::Unit::Id), PhysicalStreamOp::Project};
        case 2:
          return {AggregatePlan(AggregatePlan::GroupCount{name("p")}), PhysicalStreamOp::Aggregate};
        case 3:
          return {ReservedOp(ReservedOp::Unit::Fold), PhysicalStreamOp::Reserved};
        case 4:
          return {ReservedOp(ReservedOp::Unit::Path), PhysicalStreamOp::Reserved};
        default:
          return {StreamVariableWriteOp{StreamVariableWriteOp::Kind::As, "t"}, PhysicalStreamOp::Variable};
      }
    }();
    prefix.push_back(terminal.second);
    return *SelectedRootTerminalPlan::create(selected(physical_pipeline(std::move(prefix))), provenance(),
                                             std::move(in), std::move(terminal.first));
  }

  SelectedRootBranch branch_root(int depth) {
    auto [in, prefix] = input(depth);
    SelectedBranchPlan plan = chance(50) ? SelectedBranchPlan(SelectedBranchPlan::Optional{root(depth + 1)})
                                         : SelectedBranchPlan(SelectedBranchPlan::Union{
                                               *AtLeast<SelectedExecutableRunRoot, 2>::try_from_vec(
                                                   {root(depth + 1), root(depth + 1)})});
    return *SelectedRootBranch::create(selected(PhysicalControlKind::Branch), provenance(), std::move(plan),
                                       stream_input_root(std::move(in), std::move(prefix)));
  }

  SelectedRootRepeat repeat_root(int depth) {
    auto [in, prefix] = input(depth);
    SelectedRepeatPlan repeat{root(depth + 1), RepeatStopPlan::MaxDepthOnly{}, RepeatEmitPlan::Unit::All, 3};
    return *SelectedRootRepeat::create(selected(PhysicalControlKind::Repeat), provenance(), std::move(repeat),
                                       stream_input_root(std::move(in), std::move(prefix)));
  }

  // A branch or repeat reads a root: a flat input becomes a pipeline root
  // with one distinct over it.
  SelectedExecutableRunRoot stream_input_root(SelectedRootStreamInput in, std::vector<PhysicalPipelineOp> prefix) {
    if (!in.is_flat()) prefix.clear();
    prefix.push_back(PhysicalStreamOp::Distinct);
    auto root = SelectedRootPipeline::create(
        selected(physical_pipeline(std::move(prefix))), provenance(), std::move(in),
        *AtLeast<StreamPipelineOp, 1>::try_from_vec({StreamPipelineOp::Distinct{}}));
    return ast::Box<SelectedRootPipeline>(*std::move(root));
  }

  SelectedExecutableRunRoot alternative() {
    using F = SelectedExecutableAlternativeFamily;
    if (chance(10)) {
      return ast::Box<SelectedExecutableAlternativeRoot>(*SelectedExecutableAlternativeRoot::new_classified(
          PureLogicalOp(PureLogicalOp::NoOp{}), selected(PhysicalExpr::NoOp{}), provenance(), F::NoOp));
    }
    if (chance(10)) {
      return ast::Box<SelectedExecutableAlternativeRoot>(*SelectedExecutableAlternativeRoot::new_classified(
          VariableSource{"src"}, selected(PhysicalStreamOp::Variable), provenance(), F::VariableSource));
    }
    auto [stream, ops] = access_stream();
    LogicalExpr logical = LogicalExpr::from_root_stream(RootStream(stream));
    PhysicalExpr physical = physical_pipeline(ops);
    if (std::holds_alternative<AccessPath>(stream)) physical = std::get<PhysicalElementAccess>(ops.front().form());
    const std::optional<F> family = classify(logical, physical);
    return ast::Box<SelectedExecutableAlternativeRoot>(
        *SelectedExecutableAlternativeRoot::new_classified(std::move(logical), selected(physical), provenance(),
                                                           *family));
  }

  SelectedExecutableRunRoot root(int depth) {
    const int kind = below(depth < 2 ? 6 : 3);
    switch (kind) {
      case 0:
        return alternative();
      case 1:
        return ast::Box<SelectedRootPipeline>(pipeline_root(depth));
      case 2:
        return ast::Box<SelectedRootTerminalPlan>(terminal_root(depth));
      case 3:
        return ast::Box<SelectedRootBranch>(branch_root(depth));
      case 4:
        return ast::Box<SelectedRootRepeat>(repeat_root(depth));
      default: {
        auto [in, prefix] = input(depth);
        return ast::Box<SelectedRootMutation>(*SelectedRootMutation::create(
            selected(PhysicalExpr::Barrier{}, EffectKind::Barrier), provenance(),
            SelectedMutationPlan::Drop{stream_input_root(std::move(in), std::move(prefix))}));
      }
    }
  }

  std::mt19937_64 rng_;
  bool sound_ = true;
};

std::set<std::string> lowering_texts() {
  std::set<std::string> texts = {"multi_get requires at least one key"};
  for (std::size_t i = 0; i < kSelectedLoweringContractCount; ++i) {
    texts.insert(contract_message(static_cast<SelectedLoweringContract>(i)));
  }
  return texts;
}

TEST(LowerGeneratedPlans, ValidPlanOrALoweringText) {
  const std::set<std::string> texts = lowering_texts();
  int lowered = 0;
  int refused = 0;
  for (std::uint64_t seed = 1; seed <= 1500; ++seed) {
    Grammar grammar(seed);
    const SelectedExecutableBatchEntries entries = grammar.batch(0);
    auto plan = ExecutablePlan::from_selected_executable_batch(SelectedExecutableBatchLowering{
        PlanningTrace{}, std::nullopt, entries, PlanningStats{}, &kProfile, PlanMode::Write});
    if (plan) {
      ++lowered;
      EXPECT_TRUE(grammar.sound()) << "seed " << seed << ": a spoiled selection was lowered";
      EXPECT_EQ(plan->steps().size(), [&] {
        std::size_t n = 0;
        for (const ExecExecutionStage& stage : plan->stages()) n += stage.iter().size();
        return n;
      }()) << "seed " << seed;
      continue;
    }
    ++refused;
    const std::string text = error_text(plan.error());
    EXPECT_FALSE(grammar.sound()) << "seed " << seed << ": " << text;
    EXPECT_TRUE(texts.contains(text)) << "seed " << seed << ": " << text;
  }
  // Both outcomes are exercised.
  EXPECT_GT(lowered, 500);
  EXPECT_GT(refused, 100);
}

}  // namespace
}  // namespace quarn::planner
