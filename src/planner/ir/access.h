// Access plans: how a stream of nodes or of edges is read from the graph
// before any navigation.
//
// `NodeAccessPlan` and `EdgeAccessPlan` are one template over the element
// kind; they differ only in their index entries and search keys. A source
// plan (`NodeAccessSourcePlan`, `EdgeAccessSourcePlan`) owns a plan that is
// never `scan_then_filter`; sources are what access paths start from and
// what unions and intersections hold, in their given order.
//
// Sets nest only as deep as the rules build them (they flatten nested
// sets), so copies, comparisons and the canonical writer recurse per level.
//
// Thread-safety: plain values, thread-compatible.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "ast/box.h"
#include "ast/expr.h"
#include "base/program_fault.h"
#include "planner/catalog/catalog.h"
#include "planner/digest/plan_digest.h"
#include "planner/ir/contracts.h"
#include "planner/ir/index.h"
#include "planner/ir/input.h"

namespace quarn::planner {

// What distinguishes node plans from edge plans.
struct NodeAccessKind {
  using EqualityIndexMeta = catalog::NodeEqualityIndexMeta;
  using RangeIndexMeta = catalog::NodeRangeIndexMeta;
  using SearchKey = catalog::NodeSearchIndexKey;
  static constexpr catalog::ElementKind kElement = catalog::ElementKind::Node;
  static constexpr DigestTag kSourceTag = DigestTag::NodeAccessSource;
  static constexpr std::string_view kFilteredSourceFault =
      "filtered node access cannot be used as an unfiltered node source";
};

struct EdgeAccessKind {
  using EqualityIndexMeta = catalog::EdgeEqualityIndexMeta;
  using RangeIndexMeta = catalog::EdgeRangeIndexMeta;
  using SearchKey = catalog::EdgeSearchIndexKey;
  static constexpr catalog::ElementKind kElement = catalog::ElementKind::Edge;
  static constexpr DigestTag kSourceTag = DigestTag::EdgeAccessSource;
  static constexpr std::string_view kFilteredSourceFault =
      "filtered edge access cannot be used as an unfiltered edge source";
};

template <class K>
class AccessPlan;

// An owned plan that is never `scan_then_filter`. Copies are deep.
template <class K>
class AccessSourcePlan {
 public:
  // REQUIRES: `plan` is not `scan_then_filter` (a program fault otherwise).
  static AccessSourcePlan from_unfiltered(AccessPlan<K> plan) {
    if (plan.is_filtered()) base::program_fault(std::string(K::kFilteredSourceFault));
    return AccessSourcePlan(std::move(plan));
  }

  const AccessPlan<K>& plan() const { return *plan_; }
  const AccessPlan<K>* operator->() const { return &*plan_; }

  friend bool operator==(const AccessSourcePlan& a, const AccessSourcePlan& b) { return *a.plan_ == *b.plan_; }

 private:
  explicit AccessSourcePlan(AccessPlan<K> plan) : plan_(std::move(plan)) {}

  ast::Box<AccessPlan<K>> plan_;
};

template <class K>
class AccessPlan {
 public:
  using Source = AccessSourcePlan<K>;

  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  struct PointIds {
    ElementIds ids;
    friend bool operator==(const PointIds&, const PointIds&) = default;
  };
  struct FromParam {
    NonEmptyString param;
    friend bool operator==(const FromParam&, const FromParam&) = default;
  };
  struct FromVar {
    NonEmptyString variable;
    friend bool operator==(const FromVar&, const FromVar&) = default;
  };
  struct AllScan {
    friend bool operator==(const AllScan&, const AllScan&) = default;
  };
  struct LabelScan {
    NonEmptyString label;
    friend bool operator==(const LabelScan&, const LabelScan&) = default;
  };
  struct EqualityIndex {
    typename K::EqualityIndexMeta index;
    catalog::ScopedPropertyKey key;
    IndexValue value;
    friend bool operator==(const EqualityIndex&, const EqualityIndex&) = default;
  };
  struct RangeIndex {
    typename K::RangeIndexMeta index;
    catalog::ScopedPropertyDirectionKey key;
    IndexRange range;
    friend bool operator==(const RangeIndex&, const RangeIndex&) = default;
  };
  struct VectorSearch {
    typename K::SearchKey key;
    SearchIndexPlan index;
    VectorQueryInputPlan query_vector;
    SearchLimitPlan k;
    friend bool operator==(const VectorSearch&, const VectorSearch&) = default;
  };
  struct TextSearch {
    typename K::SearchKey key;
    SearchIndexPlan index;
    TextQueryInputPlan query_text;
    SearchLimitPlan k;
    friend bool operator==(const TextSearch&, const TextSearch&) = default;
  };
  struct Intersect {
    AtLeast<Source, 2> members;
    friend bool operator==(const Intersect&, const Intersect&) = default;
  };
  struct Union {
    AtLeast<Source, 2> members;
    friend bool operator==(const Union&, const Union&) = default;
  };
  struct ScanThenFilter {
    Source source;
    ast::Predicate residual;
    friend bool operator==(const ScanThenFilter&, const ScanThenFilter&) = default;
  };
  // In declaration order; the index of a variant is its number.
  using Form = std::variant<Empty, PointIds, FromParam, FromVar, AllScan, LabelScan, EqualityIndex, RangeIndex,
                            VectorSearch, TextSearch, Intersect, Union, ScanThenFilter>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  AccessPlan(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&form_);
  }
  bool is_filtered() const { return std::holds_alternative<ScanThenFilter>(form_); }

  friend bool operator==(const AccessPlan&, const AccessPlan&) = default;

 private:
  Form form_;
};

using NodeAccessPlan = AccessPlan<NodeAccessKind>;
using EdgeAccessPlan = AccessPlan<EdgeAccessKind>;
using NodeAccessSourcePlan = AccessSourcePlan<NodeAccessKind>;
using EdgeAccessSourcePlan = AccessSourcePlan<EdgeAccessKind>;

// Unit variants are bare strings ("empty", "all_scan"); the others one
// member objects named after the variant; a set is the array of its
// members; a source plan is written as the plan it holds.
template <class K>
void write_canonical(CanonicalSink& sink, const AccessPlan<K>& plan) {
  using P = AccessPlan<K>;
  std::visit(
      [&](const auto& form) {
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, typename P::Empty>) {
          write_unit_variant(sink, "empty");
        } else if constexpr (std::is_same_v<T, typename P::PointIds>) {
          CanonicalVariantRecord(sink, "point_ids").member("ids", form.ids);
        } else if constexpr (std::is_same_v<T, typename P::FromParam>) {
          CanonicalVariantRecord(sink, "from_param").member("param", form.param);
        } else if constexpr (std::is_same_v<T, typename P::FromVar>) {
          CanonicalVariantRecord(sink, "from_var").member("variable", form.variable);
        } else if constexpr (std::is_same_v<T, typename P::AllScan>) {
          write_unit_variant(sink, "all_scan");
        } else if constexpr (std::is_same_v<T, typename P::LabelScan>) {
          CanonicalVariantRecord(sink, "label_scan").member("label", form.label);
        } else if constexpr (std::is_same_v<T, typename P::EqualityIndex>) {
          CanonicalVariantRecord(sink, "equality_index")
              .member("index", form.index)
              .member("key", form.key)
              .member("value", form.value);
        } else if constexpr (std::is_same_v<T, typename P::RangeIndex>) {
          CanonicalVariantRecord(sink, "range_index")
              .member("index", form.index)
              .member("key", form.key)
              .member("range", form.range);
        } else if constexpr (std::is_same_v<T, typename P::VectorSearch>) {
          CanonicalVariantRecord(sink, "vector_search")
              .member("key", form.key)
              .member("index", form.index)
              .member("query_vector", form.query_vector)
              .member("k", form.k);
        } else if constexpr (std::is_same_v<T, typename P::TextSearch>) {
          CanonicalVariantRecord(sink, "text_search")
              .member("key", form.key)
              .member("index", form.index)
              .member("query_text", form.query_text)
              .member("k", form.k);
        } else if constexpr (std::is_same_v<T, typename P::Intersect>) {
          write_tagged_variant(sink, "intersect", form.members);
        } else if constexpr (std::is_same_v<T, typename P::Union>) {
          write_tagged_variant(sink, "union", form.members);
        } else {
          CanonicalVariantRecord(sink, "scan_then_filter")
              .member("source", form.source)
              .member("residual", form.residual);
        }
      },
      plan.form());
}

template <class K>
void write_canonical(CanonicalSink& sink, const AccessSourcePlan<K>& source) {
  write_canonical(sink, source.plan());
}

}  // namespace quarn::planner
