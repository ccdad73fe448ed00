#include "planner/logical/access_stream.h"

#include <array>
#include <limits>
#include <type_traits>

#include "planner/ir/access_analysis.h"

namespace quarn::planner {
namespace {

template <class K>
bool set_canonicalization_candidate(const AccessPlan<K>& plan) {
  using P = AccessPlan<K>;
  auto has_member = [](const auto& members, auto&& is_flattenable) {
    for (const AccessSourcePlan<K>& member : members.slice()) {
      if (member->template get_if<typename P::Empty>() != nullptr || is_flattenable(member.plan())) return true;
    }
    return access_sources_have_duplicate(members.slice(), K::kSourceTag);
  };
  if (const auto* set = plan.template get_if<typename P::Union>()) {
    return has_member(set->members, [](const P& m) { return m.template get_if<typename P::Union>() != nullptr; });
  }
  if (const auto* set = plan.template get_if<typename P::Intersect>()) {
    return has_member(set->members,
                      [](const P& m) { return m.template get_if<typename P::Intersect>() != nullptr; });
  }
  return false;
}

template <class K>
bool window_candidate_over(const AccessPlan<K>& plan, const AccessWindowRange& window) {
  using P = AccessPlan<K>;
  if (std::optional<std::uint64_t> bound = hard_cardinality_upper_bound(plan)) {
    if (window.start >= *bound) return true;
    if (window.start == 0 && window.end && *window.end >= *bound) return true;
  }
  if (plan.template get_if<typename P::PointIds>() != nullptr) return true;
  const bool search = plan.template get_if<typename P::VectorSearch>() != nullptr ||
                      plan.template get_if<typename P::TextSearch>() != nullptr;
  return search && window.end && *window.end != 0;
}

template <class K>
bool range_index_gives_order(const AccessPlan<K>& plan, const OrderKey& key) {
  const auto* range = plan.template get_if<typename AccessPlan<K>::RangeIndex>();
  if (range == nullptr) return false;
  const bool same_direction = (range->key.direction == ast::RangeIndexDirection::Asc) == (key.order == ast::Order::Asc);
  return range->key.property == key.property && same_direction;
}

void write_window_range_member(CanonicalSink& sink, std::string_view name, const AccessWindowRange& range) {
  CanonicalVariantRecord(sink, name).member("window", range);
}

}  // namespace

bool AccessPath::has_set_canonicalization_candidate() const {
  return std::visit([](const auto& path) { return set_canonicalization_candidate(*path.source); }, form_);
}

std::optional<std::uint64_t> AccessPath::hard_cardinality_upper_bound() const {
  return std::visit([](const auto& path) { return planner::hard_cardinality_upper_bound(*path.source); }, form_);
}

void write_canonical(CanonicalSink& sink, const AccessPath& path) {
  std::visit(
      [&](const auto& form) {
        using T = std::remove_cvref_t<decltype(form)>;
        CanonicalVariantRecord(sink, std::is_same_v<T, AccessPath::Node> ? "node" : "edge").member("source", form.source);
      },
      path.form());
}

void write_canonical(CanonicalSink& sink, const AccessWindowRange& range) {
  CanonicalRecord(sink).member("start", range.start).member("end", range.end);
}

void write_canonical(CanonicalSink& sink, const AccessFilter& filter) {
  CanonicalRecord(sink).member("access", filter.access).member("predicate", filter.predicate);
}

void write_canonical(CanonicalSink& sink, const AccessWindow& window) {
  CanonicalRecord(sink).member("access", window.access).member("window", window.window);
}

void write_canonical(CanonicalSink& sink, const AccessOrder& order) {
  CanonicalRecord(sink).member("access", order.access).member("ordering", order.ordering);
}

void write_canonical(CanonicalSink& sink, const AccessDistinct& distinct) {
  CanonicalRecord(sink).member("access", distinct.access);
}

bool window_has_rewrite_candidate(const AccessWindow& window) {
  const AccessWindowRange& range = window.window;
  if (range.is_identity()) return true;
  if (range.end && *range.end == range.start) return true;
  return std::visit([&](const auto& path) { return window_candidate_over(*path.source, range); },
                    window.access.form());
}

bool order_has_order_elision_candidate(const AccessOrder& order) {
  const std::uint64_t bound =
      order.access.hard_cardinality_upper_bound().value_or(std::numeric_limits<std::uint64_t>::max());
  if (bound < 2) return true;
  if (order.ordering.keys().size() != 1) return false;
  const OrderKey& key = order.ordering.keys().slice()[0];
  return std::visit([&](const auto& path) { return range_index_gives_order(*path.source, key); },
                    order.access.form());
}

void write_canonical(CanonicalSink& sink, const PureStreamVariableOp& op) {
  static constexpr std::array<std::string_view, 5> kNames = {"select", "bind", "inject", "within", "without"};
  write_tagged_variant(sink, kNames[static_cast<std::size_t>(op.kind)], op.variable);
}

void write_canonical(CanonicalSink& sink, const StreamVariableWriteOp& op) {
  write_tagged_variant(sink, op.kind == StreamVariableWriteOp::Kind::As ? "as" : "store", op.variable);
}

std::string_view kind_name(StreamPipelineOpKind kind) {
  static constexpr std::array<std::string_view, kStreamPipelineOpKindCount> kNames = {
      "filter", "window", "limit", "skip", "range", "order", "expand", "variable", "variable_write", "distinct"};
  return kNames[static_cast<std::size_t>(kind)];
}

void write_canonical(CanonicalSink& sink, const StreamPipelineOp& op) {
  const std::string_view name = kind_name(op.kind());
  std::visit(
      [&](const auto& form) {
        using O = StreamPipelineOp;
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, O::Filter>) {
          CanonicalVariantRecord(sink, name).member("predicate", form.predicate);
        } else if constexpr (std::is_same_v<T, O::Window>) {
          write_window_range_member(sink, name, form.window);
        } else if constexpr (std::is_same_v<T, O::Limit> || std::is_same_v<T, O::Skip>) {
          CanonicalVariantRecord(sink, name).member("count", form.count);
        } else if constexpr (std::is_same_v<T, O::Range>) {
          CanonicalVariantRecord(sink, name).member("range", form.range);
        } else if constexpr (std::is_same_v<T, O::Order>) {
          CanonicalVariantRecord(sink, name).member("ordering", form.ordering);
        } else if constexpr (std::is_same_v<T, O::Expand>) {
          CanonicalVariantRecord(sink, name).member("plan", form.plan);
        } else if constexpr (std::is_same_v<T, O::Variable> || std::is_same_v<T, O::VariableWrite>) {
          CanonicalVariantRecord(sink, name).member("op", form.op);
        } else {
          write_unit_variant(sink, name);
        }
      },
      op.form());
}

bool is_canonical_pipeline(const AtLeast<StreamPipelineOp, 1>& ops) {
  bool after_window = false;
  for (const StreamPipelineOp& op : ops.slice()) {
    const auto* window = op.get_if<StreamPipelineOp::Window>();
    if (window != nullptr && (window->window.is_identity() || after_window)) return false;
    after_window = window != nullptr;
  }
  return true;
}

std::optional<AccessPipeline> AccessPipeline::try_new(AccessPath access, AtLeast<StreamPipelineOp, 1> ops) {
  if (!is_canonical_pipeline(ops)) return std::nullopt;
  return AccessPipeline(std::move(access), std::move(ops));
}

void write_canonical(CanonicalSink& sink, const AccessPipeline& pipeline) {
  CanonicalRecord(sink).member("access", pipeline.access()).member("ops", pipeline.ops());
}

void write_access_stream(CanonicalSink& sink, const AccessStream& stream) {
  static constexpr std::array<std::string_view, 6> kNames = {"path",  "filter",   "window",
                                                             "order", "distinct", "pipeline"};
  std::visit([&](const auto& payload) { write_tagged_variant(sink, kNames[stream.index()], payload); }, stream);
}

}  // namespace quarn::planner
