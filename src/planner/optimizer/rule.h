// The optimizer's rule interface: what a rule says about itself (its id,
// whether it explores or implements, and what it can apply to), what it is
// given when applied, and what it answers. The 46 built-in rule ids and
// the applicability each declares live here too; the rules themselves are
// the rule catalogue's.
//
// Also the optimizer's configuration: the five search limits, the limits
// handed on to rules, the statistics, cost profile and index catalog.
//
// Thread-safety: plain values; rules are read-only during a run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "planner/catalog/catalog.h"
#include "planner/cost/cost.h"
#include "planner/feedback/stats.h"
#include "planner/ir/contracts.h"
#include "planner/logical/logical_expr.h"
#include "planner/physical/physical_expr.h"

namespace quarn::planner {

enum class KnownRuleId : std::uint8_t {
  FilterPushdown,
  PurePipelineSimplification,
  StaticPredicateSimplification,
  FilterMerge,
  SeedPurePipeline,
  SeedVariableSource,
  SeedSimplifiedPredicate,
  SeedSourceAccess,
  SeedFilter,
  SeedOrder,
  SeedBarrier,
  SeedAccessPath,
  AccessWindow,
  SeedAccessWindow,
  AccessFilterSimplification,
  AccessFilterIndex,
  SeedAccessFilter,
  AccessSetSimplification,
  AccessRangeIntersection,
  AccessEqualityRangeIntersection,
  AccessEqualityRangeUnion,
  AccessContradiction,
  AccessSubsumption,
  AccessOrderRangeDirection,
  AccessOrder,
  SeedAccessOrder,
  AccessDistinct,
  SeedAccessDistinct,
  AccessPipelineFilter,
  AccessPipelineOrder,
  AccessPipelineSimplification,
  SeedAccessPipeline,
  SeedRootPipeline,
  SeedRootMutation,
  SeedRootIndexDdl,
  SeedRootShortestPath,
  RootControlFlowEmpty,
  RootStreamAccessRewrite,
  SeedRootBranch,
  SeedRootRepeat,
  SeedStreamReserved,
  SeedStreamProject,
  SeedStreamAggregate,
  SeedStreamVariableWrite,
  StreamWindowComposition,
  SeedStream,
};
inline constexpr std::size_t kKnownRuleIdCount = 46;
// Every known id in declaration order.
const std::array<KnownRuleId, kKnownRuleIdCount>& all_known_rule_ids();
std::string_view rule_text(KnownRuleId id);  // "filter_pushdown", ..., "seed_stream"
std::string_view debug_name(KnownRuleId id);  // "FilterPushdown", ..., "SeedStream"
void append_debug(std::string& out, KnownRuleId id);

// A rule's identity: a built-in id or a custom text. Ids compare and order
// by their texts, so a custom id spelled like a built-in one is that id.
class RuleId {
 public:
  using Form = std::variant<KnownRuleId, NonEmptyString>;

  RuleId(KnownRuleId id) : form_(id) {}                        // NOLINT: implicit by design
  RuleId(NonEmptyString custom) : form_(std::move(custom)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  const KnownRuleId* known() const { return std::get_if<KnownRuleId>(&form_); }
  std::string_view text() const;
  NonEmptyString to_non_empty_string() const;

  friend bool operator==(const RuleId& a, const RuleId& b) { return a.text() == b.text(); }
  friend std::strong_ordering operator<=>(const RuleId& a, const RuleId& b) { return a.text().compare(b.text()) <=> 0; }

 private:
  Form form_;
};
// RuleId(Known(FilterPushdown)), RuleId(Custom(NonEmptyString { value: "x" }))
void append_debug(std::string& out, const RuleId& id);

// The nine kinds an access path's plan falls into.
enum class AccessSourceKind : std::uint8_t {
  Empty,
  PointIds,
  DynamicPointIds,
  Scan,
  EqualityIndex,
  RangeIndex,
  Search,
  Intersection,
  Union,
};
inline constexpr std::size_t kAccessSourceKindCount = 9;
AccessSourceKind access_source_kind(const AccessPath& path);

// What a rule can apply to. The kind lists name expression, pure-op,
// pipeline-op or access-source kinds; every other variant is a feature
// whose test the schedule runs on expressions of its kind.
class RuleApplicability {
 public:
  struct AnyLogicalExpr {};
  struct LogicalExprKinds {
    AtLeast<LogicalExprKind, 1> kinds;
  };
  struct PureOpKinds {
    AtLeast<PureLogicalOpKind, 1> kinds;
  };
  struct PipelineOpKinds {
    AtLeast<StreamPipelineOpKind, 1> kinds;
  };
  struct AccessSourceKinds {
    AtLeast<AccessSourceKind, 1> kinds;
  };
  // The payload-less features, numbered as the variants they are.
  enum class Feature : std::uint8_t {
    PurePipelineSimplification = 3,
    StreamWindowComposition = 4,
    AccessPipelineSimplification = 6,
    AccessWindowRewrite,
    AccessFilterSimplification,
    AccessFilterIndex,
    AccessOrderElision,
    AccessOrderRangeDirection,
    AccessDistinctElision,
    AccessSetCanonicalization,
    AccessSubsumption,
    AccessRangeIntersection,
    AccessEqualityRangeIntersection,
    AccessEqualityRangeUnion,
    AccessContradiction,
    RootControlFlowEmpty,
    RootBranchImplementation,
    RootRepeatImplementation,
  };
  using Form = std::variant<AnyLogicalExpr, LogicalExprKinds, PureOpKinds, PipelineOpKinds, AccessSourceKinds, Feature>;

  // Kind lists are sorted and free of repeats here.
  static RuleApplicability any() { return RuleApplicability(AnyLogicalExpr{}); }
  static RuleApplicability expr_kinds(AtLeast<LogicalExprKind, 1> kinds);
  static RuleApplicability pure_op_kinds(AtLeast<PureLogicalOpKind, 1> kinds);
  static RuleApplicability pipeline_op_kinds(AtLeast<StreamPipelineOpKind, 1> kinds);
  static RuleApplicability access_source_kinds(AtLeast<AccessSourceKind, 1> kinds);
  static RuleApplicability feature(Feature feature) { return RuleApplicability(feature); }

  const Form& form() const { return form_; }

 private:
  explicit RuleApplicability(Form form) : form_(std::move(form)) {}
  Form form_;
};

// The applicability the built-in rule with this id declares.
RuleApplicability for_known_rule(KnownRuleId id);

enum class RuleKind : std::uint8_t { Exploration, Implementation };

struct RuleMetadata {
  RuleId id;
  RuleKind kind;
  RuleApplicability applicability;
};

// Limits the driver hands on to rules unread.
struct RuleLimits {
  // The most predicate branches an index rule turns into index accesses.
  std::uint64_t max_index_branches = 64;
};

// The five limits of one exploration run.
struct OptimizerLimits {
  std::uint64_t max_memo_groups = 10000;
  std::uint64_t max_memo_expressions = 100000;
  std::uint64_t max_rule_applications = 250000;
  std::uint64_t max_alternatives_per_group = 32;
  std::uint64_t time_budget_micros = 50000;
};

struct OptimizerConfig {
  catalog::IndexCatalogSnapshot catalog;
  StatsSnapshot stats;  // with the runtime feedback already overlaid
  StorageCostProfile cost_profile;
  OptimizerLimits limits;
  RuleLimits rule_limits;
};

// What `apply` reads; lives for one call.
struct RuleContext {
  const LogicalExpr& expr;
  const RuleLimits& limits;
  const StatsSnapshot& stats;
  const StorageCostProfile& cost_profile;
  const catalog::IndexCatalogSnapshot& catalog;
};

class RuleResult {
 public:
  // Expressions equivalent to the input, for the input's group.
  struct LogicalAlternatives {
    std::vector<LogicalExpr> exprs;
  };
  // Ways to run the input, recorded for the input's group.
  struct PhysicalAlternatives {
    std::vector<PhysicalAlternative> alternatives;
  };
  struct NotApplicable {};
  // No alternatives; the driver only counts it.
  struct Declined {
    std::string reason;
  };
  using Form = std::variant<LogicalAlternatives, PhysicalAlternatives, NotApplicable, Declined>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  RuleResult(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  Form& form() { return form_; }
  const Form& form() const { return form_; }

 private:
  Form form_;
};

class OptimizerRule {
 public:
  virtual ~OptimizerRule() = default;
  // The same value on every call.
  virtual const RuleMetadata& metadata() const = 0;
  // Must not change the rule; may be called on any expression.
  virtual RuleResult apply(const RuleContext& context) const = 0;
};

}  // namespace quarn::planner
