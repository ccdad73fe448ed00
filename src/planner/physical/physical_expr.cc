#include "planner/physical/physical_expr.h"

#include <array>
#include <tuple>


namespace quarn::planner {
namespace {

constexpr std::array<std::string_view, 9> kStreamOpNames = {
    "limit", "skip", "range", "distinct", "expand", "project", "aggregate", "variable", "reserved"};
constexpr std::array<std::string_view, 12> kAccessNames = {
    "kv",          "empty",          "runtime_input", "point_reads",   "label_scan",       "equality_index",
    "range_index", "vector_search",  "text_search",   "set_intersection", "set_union",     "expand"};
constexpr std::array<std::string_view, 8> kPipelineOpNames = {"no_op",  "empty",   "access",   "residual_filter",
                                                              "stream", "control", "mutation", "sort"};
constexpr std::array<std::string_view, 10> kExprNames = {"no_op",   "empty",         "pipeline", "access",
                                                         "residual_filter", "stream", "control",  "shortest_path",
                                                         "sort",    "barrier"};

// Writes a variant whose payload-less alternatives are bare names and whose
// other alternatives are {"name":payload}.
template <std::size_t N, class Variant>
void write_named_variant(CanonicalSink& sink, const std::array<std::string_view, N>& names, const Variant& form) {
  const std::string_view name = names[form.index()];
  std::visit(
      [&](const auto& payload) {
        using T = std::remove_cvref_t<decltype(payload)>;
        if constexpr (std::is_empty_v<T>) {
          write_unit_variant(sink, name);
        } else {
          write_tagged_variant(sink, name, payload);
        }
      },
      form);
}

}  // namespace

std::string_view canonical_name(PhysicalStreamOp op) { return kStreamOpNames[static_cast<std::size_t>(op)]; }
void write_canonical(CanonicalSink& sink, PhysicalStreamOp op) { write_unit_variant(sink, canonical_name(op)); }

std::string_view canonical_name(PhysicalControlKind kind) {
  return kind == PhysicalControlKind::Branch ? "branch" : "repeat";
}
void write_canonical(CanonicalSink& sink, PhysicalControlKind kind) {
  write_unit_variant(sink, canonical_name(kind));
}

void write_canonical(CanonicalSink& sink, const PhysicalAccess& access) {
  if (const auto* reads = std::get_if<PhysicalAccess::PointReads>(&access.form())) {
    CanonicalVariantRecord(sink, "point_reads").member("locality", reads->locality);
    return;
  }
  write_named_variant(sink, kAccessNames, access.form());
}

void write_canonical(CanonicalSink& sink, const PhysicalElementAccess& access) {
  CanonicalRecord(sink).member("element", access.element).member("access", access.access);
}

void write_canonical(CanonicalSink& sink, const PhysicalPipelineOp& op) {
  write_named_variant(sink, kPipelineOpNames, op.form());
}

void write_canonical(CanonicalSink& sink, const PhysicalPipeline& pipeline) {
  CanonicalRecord(sink).member("ops", pipeline.ops);
}

void write_canonical(CanonicalSink& sink, const PhysicalExpr& expr) {
  write_named_variant(sink, kExprNames, expr.form());
}

PhysicalAlternative::PhysicalAlternative(PhysicalExpr expr, DeliveredProperties delivered, CostVector cost)
    : expr_(std::move(expr)),
      delivered_(std::move(delivered)),
      cost_(cost),
      digest_(digest_of(expr_, delivered_)) {}

PlanDigest PhysicalAlternative::digest_of(const PhysicalExpr& expr, const DeliveredProperties& delivered) {
  return PlanDigest::for_tagged_value(DigestTag::PhysicalAlternative,
                                      std::tuple<const PhysicalExpr&, const DeliveredProperties&>(expr, delivered));
}

}  // namespace quarn::planner
