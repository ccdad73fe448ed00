// The selected plan: for every root of a batch entry, the physical
// alternative that selection chose, tied to the logical expression it
// implements and to where the optimizer's memo holds it, in the shape of the
// query. The constructors check that the chosen physical operator really has
// the shape the logical root needs and answer a failure code otherwise; the
// lowering consumes the values.
//
// Thread-safety: plain values with deep copies, thread-compatible.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ast/box.h"
#include "planner/cost/cost.h"
#include "planner/ids.h"
#include "planner/ir/batch.h"
#include "planner/ir/control_flow.h"
#include "planner/ir/index_ddl.h"
#include "planner/ir/mutation.h"
#include "planner/logical/access_stream.h"
#include "planner/logical/logical_expr.h"
#include "planner/memo/memo.h"
#include "planner/optimizer/rule.h"
#include "planner/physical/physical_expr.h"
#include "planner/properties/properties.h"

namespace quarn::planner {

// Why a selected root could not be built; `message` gives the text under
// which selection reports it.
enum class SelectedRootConstructionError : std::uint8_t {
  FamilyShapeMismatch,
  PipelineTooShort,
  PipelineSuffixMismatch,
  TerminalSuffixMismatch,
  RecursiveInputWithPrefix,
};
std::string_view message(SelectedRootConstructionError error);

// Whether the physical operations run the logical ones, one to one.
bool selected_stream_pipeline_ops_match(std::span<const StreamPipelineOp> logical,
                                        std::span<const PhysicalPipelineOp> physical);

// The chosen physical alternative of a memo group.
struct SelectedPhysicalPlan {
  DeliveredProperties delivered;
  PhysicalExpr expr;
  CostVector cost;
};

// Where in the memo the optimizer chose it.
struct SelectedOptimizerProvenance {
  MemoChildGroups children;
  RuleId rule;
  MemoGroupId group;
  MemoExpressionId expr;
  PhysicalAlternativeId alternative;

  // "group=3 expr=7 alternative=2 children=[4,5]"
  std::string memo_summary() const;
};
using SelectedRootProvenance = SelectedOptimizerProvenance;

class SelectedExecutableRunRoot;
class SelectedRootStreamInput;

// The pairs of logical and physical shapes that one lowering handles.
enum class SelectedExecutableAlternativeFamily : std::uint8_t {
  NodeAccessPath,
  EdgeAccessPath,
  KvRead,
  NoOp,
  VariableSource,
  AccessFilter,
  AccessWindow,
  AccessOrder,
  AccessDistinct,
  AccessPipeline,
};
// The family whose logical and physical shapes both match, or none.
std::optional<SelectedExecutableAlternativeFamily> classify(const LogicalExpr& logical, const PhysicalExpr& physical);

struct SelectedExecutableAlternativeRoot {
  SelectedPhysicalPlan plan;
  SelectedRootProvenance provenance;
  LogicalExpr logical;
  SelectedExecutableAlternativeFamily family;

  // The failure of `new_classified`: `other_family` is set when the pair
  // classified into another family, clear when into none.
  struct ClassifyMismatch {
    bool other_family;
    friend bool operator==(const ClassifyMismatch&, const ClassifyMismatch&) = default;
  };
  // "selected alternative family proof did not match logical and physical shapes"
  // or "selected logical alternative is not an executable selected alternative".
  static std::string_view message(ClassifyMismatch mismatch);

  static std::expected<SelectedExecutableAlternativeRoot, ClassifyMismatch> new_classified(
      LogicalExpr logical, SelectedPhysicalPlan plan, SelectedRootProvenance provenance,
      SelectedExecutableAlternativeFamily expected);
};

using SelectedMutationPlan = MutationPlan<SelectedExecutableRunRoot>;
using SelectedBranchPlan = BranchPlan<SelectedExecutableRunRoot>;
using SelectedRepeatPlan = RepeatPlan<SelectedExecutableRunRoot>;

template <class T>
using SelectedRootResult = std::expected<T, SelectedRootConstructionError>;

struct SelectedRootMutation {
  SelectedPhysicalPlan plan;
  SelectedRootProvenance provenance;
  SelectedMutationPlan mutation;

  // Needs a barrier operator.
  static SelectedRootResult<SelectedRootMutation> create(SelectedPhysicalPlan plan, SelectedRootProvenance provenance,
                                                         SelectedMutationPlan mutation);
};

struct SelectedRootIndexDdl {
  SelectedPhysicalPlan plan;
  SelectedRootProvenance provenance;
  IndexDdlPlan ddl;

  // Needs a barrier operator.
  static SelectedRootResult<SelectedRootIndexDdl> create(SelectedPhysicalPlan plan, SelectedRootProvenance provenance,
                                                         IndexDdlPlan ddl);
};

struct SelectedRootShortestPath {
  SelectedPhysicalPlan plan;
  SelectedRootProvenance provenance;
  ShortestPathPlan path;

  // Needs the shortest-path operator.
  static SelectedRootResult<SelectedRootShortestPath> create(SelectedPhysicalPlan plan,
                                                             SelectedRootProvenance provenance, ShortestPathPlan path);
};

struct SelectedRootBranch {
  SelectedPhysicalPlan plan;
  SelectedRootProvenance provenance;
  SelectedBranchPlan branch;
  ast::Box<SelectedExecutableRunRoot> input;

  // Needs the branch control operator.
  static SelectedRootResult<SelectedRootBranch> create(SelectedPhysicalPlan plan, SelectedRootProvenance provenance,
                                                       SelectedBranchPlan branch, SelectedExecutableRunRoot input);
};

struct SelectedRootRepeat {
  SelectedPhysicalPlan plan;
  SelectedRootProvenance provenance;
  SelectedRepeatPlan repeat;
  ast::Box<SelectedExecutableRunRoot> input;

  // Needs the repeat control operator.
  static SelectedRootResult<SelectedRootRepeat> create(SelectedPhysicalPlan plan, SelectedRootProvenance provenance,
                                                       SelectedRepeatPlan repeat, SelectedExecutableRunRoot input);
};

struct SelectedRootPipeline {
  SelectedPhysicalPlan plan;
  SelectedRootProvenance provenance;
  ast::Box<SelectedRootStreamInput> input;
  AtLeast<StreamPipelineOp, 1> suffix;
  // The physical operations run before those that match `suffix`.
  std::vector<PhysicalPipelineOp> physical_prefix;

  // Needs a physical pipeline whose last operations match `suffix` one to
  // one; leading extra operations need a flat input.
  static SelectedRootResult<SelectedRootPipeline> create(SelectedPhysicalPlan plan, SelectedRootProvenance provenance,
                                                         SelectedRootStreamInput input,
                                                         AtLeast<StreamPipelineOp, 1> suffix);
};

// The operation that ends a root stream.
using SelectedRootTerminal = std::variant<ProjectionPlan, AggregatePlan, ReservedOp, StreamVariableWriteOp>;

struct SelectedRootTerminalPlan {
  SelectedPhysicalPlan plan;
  SelectedRootProvenance provenance;
  ast::Box<SelectedRootStreamInput> input;
  SelectedRootTerminal terminal;
  std::vector<PhysicalPipelineOp> physical_prefix;

  // Needs a physical pipeline ending in the terminal's own operation;
  // leading operations need a flat input.
  static SelectedRootResult<SelectedRootTerminalPlan> create(SelectedPhysicalPlan plan,
                                                             SelectedRootProvenance provenance,
                                                             SelectedRootStreamInput input,
                                                             SelectedRootTerminal terminal);
};

// Where a root stream comes from. Access streams and variable sources are
// the flat inputs; the boxed roots are the recursive ones.
class SelectedRootStreamInput {
 public:
  using Form = std::variant<AccessStream, VariableSource, ast::Box<SelectedRootMutation>,
                            ast::Box<SelectedRootBranch>, ast::Box<SelectedRootRepeat>,
                            ast::Box<SelectedRootPipeline>, ast::Box<SelectedRootTerminalPlan>>;

  template <AlternativeOf<Form> F>
  SelectedRootStreamInput(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design
  SelectedRootStreamInput(const SelectedRootStreamInput&);
  SelectedRootStreamInput(SelectedRootStreamInput&&) noexcept;
  SelectedRootStreamInput& operator=(const SelectedRootStreamInput&);
  SelectedRootStreamInput& operator=(SelectedRootStreamInput&&) noexcept;
  ~SelectedRootStreamInput();

  const Form& form() const { return form_; }
  bool is_flat() const { return form_.index() < 2; }

 private:
  Form form_;
};

// The eight kinds of selected root, in this order.
class SelectedExecutableRunRoot {
 public:
  using Form = std::variant<ast::Box<SelectedExecutableAlternativeRoot>, ast::Box<SelectedRootMutation>,
                            ast::Box<SelectedRootIndexDdl>, ast::Box<SelectedRootBranch>,
                            ast::Box<SelectedRootRepeat>, ast::Box<SelectedRootShortestPath>,
                            ast::Box<SelectedRootPipeline>, ast::Box<SelectedRootTerminalPlan>>;

  template <AlternativeOf<Form> F>
  SelectedExecutableRunRoot(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design
  SelectedExecutableRunRoot(const SelectedExecutableRunRoot&);
  SelectedExecutableRunRoot(SelectedExecutableRunRoot&&) noexcept;
  SelectedExecutableRunRoot& operator=(const SelectedExecutableRunRoot&);
  SelectedExecutableRunRoot& operator=(SelectedExecutableRunRoot&&) noexcept;
  ~SelectedExecutableRunRoot();

  const Form& form() const { return form_; }
  const SelectedPhysicalPlan& plan() const;
  const SelectedRootProvenance& provenance() const;

 private:
  Form form_;
};

// One entry that runs a root; an absent condition means always.
template <class Condition>
struct SelectedExecutableRunEntry {
  SelectedExecutableRunRoot root;
  std::optional<NonEmptyString> output_variable;
  std::optional<Condition> condition;
};

struct SelectedExecutableBatchEntries;

// Runs the body entries once per element of an array parameter.
struct SelectedForEachBatch {
  NonEmptyString parameter;
  ast::Box<SelectedExecutableBatchEntries> body;
};

// A first entry can only test variables.
using SelectedInitialExecutableBatchEntry =
    std::variant<ast::Box<SelectedExecutableRunEntry<BatchVariableConditionPlan>>, SelectedForEachBatch>;
using SelectedFollowupExecutableBatchEntry =
    std::variant<ast::Box<SelectedExecutableRunEntry<BatchConditionPlan>>, SelectedForEachBatch>;

struct SelectedExecutableBatchEntries {
  SelectedInitialExecutableBatchEntry initial;
  std::vector<SelectedFollowupExecutableBatchEntry> followups;
};

}  // namespace quarn::planner
