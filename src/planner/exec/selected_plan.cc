#include "planner/exec/selected_plan.h"

#include <fmt/format.h>

#include "base/overloaded.h"

namespace quarn::planner {

std::string_view message(SelectedRootConstructionError error) {
  switch (error) {
    case SelectedRootConstructionError::FamilyShapeMismatch:
      return "selected logical root family did not match physical alternative shape";
    case SelectedRootConstructionError::PipelineTooShort:
      return "selected root pipeline physical plan is shorter than its logical suffix";
    case SelectedRootConstructionError::PipelineSuffixMismatch:
      return "selected root pipeline physical suffix does not match its logical suffix";
    case SelectedRootConstructionError::TerminalSuffixMismatch:
      return "selected root terminal physical suffix does not match its logical terminal";
    case SelectedRootConstructionError::RecursiveInputWithPrefix:
      return "selected recursive root-stream input cannot consume a parent-local prefix";
  }
  return "unknown selected root construction error";
}

namespace {

bool is_stream_op(const PhysicalPipelineOp& op, PhysicalStreamOp want) {
  const auto* stream = std::get_if<PhysicalStreamOp>(&op.form());
  return stream != nullptr && *stream == want;
}

bool op_matches(const StreamPipelineOp& logical, const PhysicalPipelineOp& physical) {
  using L = StreamPipelineOp;
  return std::visit(
      base::Overloaded{
          [&](const L::Filter&) { return std::holds_alternative<PhysicalPipelineOp::ResidualFilter>(physical.form()); },
          [&](const L::Window& w) {
            // An identity window keeps every row and is never run.
            if (w.window.end) return is_stream_op(physical, PhysicalStreamOp::Range);
            return w.window.start > 0 && is_stream_op(physical, PhysicalStreamOp::Skip);
          },
          [&](const L::Limit&) { return is_stream_op(physical, PhysicalStreamOp::Limit); },
          [&](const L::Skip&) { return is_stream_op(physical, PhysicalStreamOp::Skip); },
          [&](const L::Range&) { return is_stream_op(physical, PhysicalStreamOp::Range); },
          [&](const L::Order&) { return std::holds_alternative<PhysicalPipelineOp::Sort>(physical.form()); },
          [&](const L::Expand&) { return is_stream_op(physical, PhysicalStreamOp::Expand); },
          [&](const L::Variable&) { return is_stream_op(physical, PhysicalStreamOp::Variable); },
          [&](const L::VariableWrite&) { return is_stream_op(physical, PhysicalStreamOp::Variable); },
          [&](const L::Distinct&) { return is_stream_op(physical, PhysicalStreamOp::Distinct); },
      },
      logical.form());
}

PhysicalStreamOp terminal_op(const SelectedRootTerminal& terminal) {
  return std::visit(base::Overloaded{
                        [](const ProjectionPlan&) { return PhysicalStreamOp::Project; },
                        [](const AggregatePlan&) { return PhysicalStreamOp::Aggregate; },
                        [](const ReservedOp&) { return PhysicalStreamOp::Reserved; },
                        [](const StreamVariableWriteOp&) { return PhysicalStreamOp::Variable; },
                    },
                    terminal);
}

ElementKind path_element(const AccessPath& path) {
  return std::holds_alternative<AccessPath::Node>(path.form()) ? ElementKind::Node : ElementKind::Edge;
}

// A root whose physical operator has one fixed kind.
template <class Root>
SelectedRootResult<Root> fixed_shape_root(bool shape_matches, Root root) {
  if (!shape_matches) return std::unexpected(SelectedRootConstructionError::FamilyShapeMismatch);
  return root;
}

bool is_control(const PhysicalExpr& expr, PhysicalControlKind kind) {
  const auto* control = expr.get_if<PhysicalControlKind>();
  return control != nullptr && *control == kind;
}

}  // namespace

bool selected_stream_pipeline_ops_match(std::span<const StreamPipelineOp> logical,
                                        std::span<const PhysicalPipelineOp> physical) {
  if (logical.size() != physical.size()) return false;
  for (std::size_t i = 0; i < logical.size(); ++i) {
    if (!op_matches(logical[i], physical[i])) return false;
  }
  return true;
}

std::string SelectedOptimizerProvenance::memo_summary() const {
  return fmt::format("group={} expr={} alternative={} children={}", group.value(), expr.value(), alternative.value(),
                     children.summary());
}

std::optional<SelectedExecutableAlternativeFamily> classify(const LogicalExpr& logical, const PhysicalExpr& physical) {
  using F = SelectedExecutableAlternativeFamily;
  const bool pipeline = physical.get_if<PhysicalPipeline>() != nullptr;
  switch (logical.kind()) {
    case LogicalExprKind::AccessPath: {
      const auto* access = physical.get_if<PhysicalElementAccess>();
      if (access == nullptr) return std::nullopt;
      const ElementKind element = path_element(*logical.get_if<AccessPath>());
      if (access->element != element) return std::nullopt;
      return element == ElementKind::Node ? F::NodeAccessPath : F::EdgeAccessPath;
    }
    case LogicalExprKind::Pure: {
      // The logical vocabulary holds no key-value read among its pure
      // operations, so only the no-op pairs classify here.
      const auto& op = *logical.get_if<PureLogicalOp>();
      if (op.kind() == PureLogicalOpKind::NoOp && physical.get_if<PhysicalExpr::NoOp>() != nullptr) return F::NoOp;
      return std::nullopt;
    }
    case LogicalExprKind::VariableSource: {
      const auto* stream = physical.get_if<PhysicalStreamOp>();
      if (stream != nullptr && *stream == PhysicalStreamOp::Variable) return F::VariableSource;
      return std::nullopt;
    }
    case LogicalExprKind::AccessFilter:
      return pipeline ? std::optional(F::AccessFilter) : std::nullopt;
    case LogicalExprKind::AccessWindow:
      return pipeline ? std::optional(F::AccessWindow) : std::nullopt;
    case LogicalExprKind::AccessOrder:
      return pipeline ? std::optional(F::AccessOrder) : std::nullopt;
    case LogicalExprKind::AccessDistinct:
      return pipeline ? std::optional(F::AccessDistinct) : std::nullopt;
    case LogicalExprKind::AccessPipeline:
      return pipeline ? std::optional(F::AccessPipeline) : std::nullopt;
    default:
      return std::nullopt;
  }
}

std::string_view SelectedExecutableAlternativeRoot::message(ClassifyMismatch mismatch) {
  return mismatch.other_family ? "selected alternative family proof did not match logical and physical shapes"
                               : "selected logical alternative is not an executable selected alternative";
}

std::expected<SelectedExecutableAlternativeRoot, SelectedExecutableAlternativeRoot::ClassifyMismatch>
SelectedExecutableAlternativeRoot::new_classified(LogicalExpr logical, SelectedPhysicalPlan plan,
                                                  SelectedRootProvenance provenance,
                                                  SelectedExecutableAlternativeFamily expected) {
  const std::optional<SelectedExecutableAlternativeFamily> family = classify(logical, plan.expr);
  if (!family) return std::unexpected(ClassifyMismatch{false});
  if (*family != expected) return std::unexpected(ClassifyMismatch{true});
  return SelectedExecutableAlternativeRoot{std::move(plan), std::move(provenance), std::move(logical), *family};
}

SelectedRootResult<SelectedRootMutation> SelectedRootMutation::create(SelectedPhysicalPlan plan,
                                                                      SelectedRootProvenance provenance,
                                                                      SelectedMutationPlan mutation) {
  const bool shape_matches = plan.expr.get_if<PhysicalExpr::Barrier>() != nullptr;
  return fixed_shape_root(shape_matches,
                          SelectedRootMutation{std::move(plan), std::move(provenance), std::move(mutation)});
}

SelectedRootResult<SelectedRootIndexDdl> SelectedRootIndexDdl::create(SelectedPhysicalPlan plan,
                                                                      SelectedRootProvenance provenance,
                                                                      IndexDdlPlan ddl) {
  const bool shape_matches = plan.expr.get_if<PhysicalExpr::Barrier>() != nullptr;
  return fixed_shape_root(shape_matches,
                          SelectedRootIndexDdl{std::move(plan), std::move(provenance), std::move(ddl)});
}

SelectedRootResult<SelectedRootShortestPath> SelectedRootShortestPath::create(SelectedPhysicalPlan plan,
                                                                              SelectedRootProvenance provenance,
                                                                              ShortestPathPlan path) {
  const bool shape_matches = plan.expr.get_if<PhysicalExpr::ShortestPath>() != nullptr;
  return fixed_shape_root(shape_matches,
                          SelectedRootShortestPath{std::move(plan), std::move(provenance), std::move(path)});
}

SelectedRootResult<SelectedRootBranch> SelectedRootBranch::create(SelectedPhysicalPlan plan,
                                                                  SelectedRootProvenance provenance,
                                                                  SelectedBranchPlan branch,
                                                                  SelectedExecutableRunRoot input) {
  const bool shape_matches = is_control(plan.expr, PhysicalControlKind::Branch);
  return fixed_shape_root(shape_matches,
                          SelectedRootBranch{std::move(plan), std::move(provenance), std::move(branch),
                                             std::move(input)});
}

SelectedRootResult<SelectedRootRepeat> SelectedRootRepeat::create(SelectedPhysicalPlan plan,
                                                                  SelectedRootProvenance provenance,
                                                                  SelectedRepeatPlan repeat,
                                                                  SelectedExecutableRunRoot input) {
  const bool shape_matches = is_control(plan.expr, PhysicalControlKind::Repeat);
  return fixed_shape_root(shape_matches,
                          SelectedRootRepeat{std::move(plan), std::move(provenance), std::move(repeat),
                                             std::move(input)});
}

SelectedRootResult<SelectedRootPipeline> SelectedRootPipeline::create(SelectedPhysicalPlan plan,
                                                                      SelectedRootProvenance provenance,
                                                                      SelectedRootStreamInput input,
                                                                      AtLeast<StreamPipelineOp, 1> suffix) {
  const auto* pipeline = plan.expr.get_if<PhysicalPipeline>();
  if (pipeline == nullptr) return std::unexpected(SelectedRootConstructionError::FamilyShapeMismatch);
  const std::vector<PhysicalPipelineOp>& ops = pipeline->ops.items();
  const std::vector<StreamPipelineOp>& logical = suffix.items();
  if (ops.size() < logical.size()) return std::unexpected(SelectedRootConstructionError::PipelineTooShort);
  const std::size_t prefix_len = ops.size() - logical.size();
  if (!selected_stream_pipeline_ops_match(logical, std::span(ops).subspan(prefix_len))) {
    return std::unexpected(SelectedRootConstructionError::PipelineSuffixMismatch);
  }
  // A recursive input is lowered as its own root; operations in front of
  // the suffix could only run on a flat input inside this root.
  if (prefix_len > 0 && !input.is_flat()) {
    return std::unexpected(SelectedRootConstructionError::RecursiveInputWithPrefix);
  }
  std::vector<PhysicalPipelineOp> prefix(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(prefix_len));
  return SelectedRootPipeline{std::move(plan), std::move(provenance), std::move(input), std::move(suffix),
                              std::move(prefix)};
}

SelectedRootResult<SelectedRootTerminalPlan> SelectedRootTerminalPlan::create(SelectedPhysicalPlan plan,
                                                                              SelectedRootProvenance provenance,
                                                                              SelectedRootStreamInput input,
                                                                              SelectedRootTerminal terminal) {
  const auto* pipeline = plan.expr.get_if<PhysicalPipeline>();
  if (pipeline == nullptr) return std::unexpected(SelectedRootConstructionError::FamilyShapeMismatch);
  const std::vector<PhysicalPipelineOp>& ops = pipeline->ops.items();
  if (!is_stream_op(ops.back(), terminal_op(terminal))) {
    return std::unexpected(SelectedRootConstructionError::TerminalSuffixMismatch);
  }
  if (ops.size() > 1 && !input.is_flat()) {
    return std::unexpected(SelectedRootConstructionError::RecursiveInputWithPrefix);
  }
  std::vector<PhysicalPipelineOp> prefix(ops.begin(), ops.end() - 1);
  return SelectedRootTerminalPlan{std::move(plan), std::move(provenance), std::move(input), std::move(terminal),
                                  std::move(prefix)};
}

SelectedRootStreamInput::SelectedRootStreamInput(const SelectedRootStreamInput&) = default;
SelectedRootStreamInput::SelectedRootStreamInput(SelectedRootStreamInput&&) noexcept = default;
SelectedRootStreamInput& SelectedRootStreamInput::operator=(const SelectedRootStreamInput&) = default;
SelectedRootStreamInput& SelectedRootStreamInput::operator=(SelectedRootStreamInput&&) noexcept = default;
SelectedRootStreamInput::~SelectedRootStreamInput() = default;

SelectedExecutableRunRoot::SelectedExecutableRunRoot(const SelectedExecutableRunRoot&) = default;
SelectedExecutableRunRoot::SelectedExecutableRunRoot(SelectedExecutableRunRoot&&) noexcept = default;
SelectedExecutableRunRoot& SelectedExecutableRunRoot::operator=(const SelectedExecutableRunRoot&) = default;
SelectedExecutableRunRoot& SelectedExecutableRunRoot::operator=(SelectedExecutableRunRoot&&) noexcept = default;
SelectedExecutableRunRoot::~SelectedExecutableRunRoot() = default;

const SelectedPhysicalPlan& SelectedExecutableRunRoot::plan() const {
  return std::visit([](const auto& root) -> const SelectedPhysicalPlan& { return root->plan; }, form_);
}

const SelectedRootProvenance& SelectedExecutableRunRoot::provenance() const {
  return std::visit([](const auto& root) -> const SelectedRootProvenance& { return root->provenance; }, form_);
}

}  // namespace quarn::planner
