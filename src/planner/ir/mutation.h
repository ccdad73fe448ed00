// Payloads of the write steps (add_n, add_e, set_property, remove_property,
// drop, drop_edge, drop_edge_labeled, drop_edge_by_id), the nodes and edges
// they target and the property values they write.
//
// `MutationPlan` is generic over its input sub-plan type P (needs equality
// and a canonical form); sub-plans are owned and copies are deep.
//
// Thread-safety: plain values, thread-compatible.
#pragma once

#include <expected>
#include <utility>
#include <variant>
#include <vector>

#include "ast/box.h"
#include "planner/ir/contracts.h"
#include "planner/ir/input.h"

namespace quarn::planner {

// The properties a mutation sets, in request order, no name twice; may be
// empty. [[name,value],...]
class PropertyAssignments {
 public:
  using Pair = std::pair<NonEmptyString, PropertyInputPlan>;

  // The list, or a copy of the first name that repeats an earlier one.
  static std::expected<PropertyAssignments, NonEmptyString> try_from_vec(std::vector<Pair> pairs);

  const std::vector<Pair>& pairs() const { return pairs_; }
  friend bool operator==(const PropertyAssignments&, const PropertyAssignments&) = default;

 private:
  explicit PropertyAssignments(std::vector<Pair> pairs) : pairs_(std::move(pairs)) {}

  std::vector<Pair> pairs_;
};
void write_canonical(CanonicalSink& sink, const PropertyAssignments& assignments);

// Nodes a mutation targets. "all", "empty", {"point_ids":{"ids":[...]}},
// {"from_param":{"param":S}}, {"from_var":{"variable":S}}
class NodeTargetPlan {
 public:
  struct All {
    friend bool operator==(const All&, const All&) = default;
  };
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
  using Form = std::variant<All, Empty, PointIds, FromParam, FromVar>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  NodeTargetPlan(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const NodeTargetPlan&, const NodeTargetPlan&) = default;

 private:
  Form form_;
};
void write_canonical(CanonicalSink& sink, const NodeTargetPlan& target);

// Edges a mutation targets; the node target's forms less `all`.
class EdgeTargetPlan {
 public:
  using Empty = NodeTargetPlan::Empty;
  using PointIds = NodeTargetPlan::PointIds;
  using FromParam = NodeTargetPlan::FromParam;
  using FromVar = NodeTargetPlan::FromVar;
  using Form = std::variant<Empty, PointIds, FromParam, FromVar>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  EdgeTargetPlan(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const EdgeTargetPlan&, const EdgeTargetPlan&) = default;

 private:
  Form form_;
};
void write_canonical(CanonicalSink& sink, const EdgeTargetPlan& target);

// The rows a mutation that may start a stream works on: none ("source"), or
// an input sub-plan ({"from_input":{"input":..}}).
template <class P>
class MutationInput {
 public:
  struct Source {
    friend bool operator==(const Source&, const Source&) = default;
  };
  struct FromInput {
    ast::Box<P> input;
    friend bool operator==(const FromInput&, const FromInput&) = default;
  };
  using Form = std::variant<Source, FromInput>;

  MutationInput(Source s) : form_(s) {}                   // NOLINT: implicit by design
  MutationInput(FromInput f) : form_(std::move(f)) {}     // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const MutationInput&, const MutationInput&) = default;

 private:
  Form form_;
};

template <class P>
void write_canonical(CanonicalSink& sink, const MutationInput<P>& input) {
  if (const auto* from = std::get_if<typename MutationInput<P>::FromInput>(&input.form())) {
    CanonicalVariantRecord(sink, "from_input").member("input", from->input);
  } else {
    write_unit_variant(sink, "source");
  }
}

template <class P>
class MutationPlan {
 public:
  struct AddNode {
    MutationInput<P> input;
    NonEmptyString label;
    PropertyAssignments properties;
    friend bool operator==(const AddNode&, const AddNode&) = default;
  };
  struct AddEdge {
    ast::Box<P> input;
    NonEmptyString label;
    NodeTargetPlan to;
    PropertyAssignments properties;
    friend bool operator==(const AddEdge&, const AddEdge&) = default;
  };
  struct SetProperty {
    ast::Box<P> input;
    NonEmptyString name;
    PropertyInputPlan value;
    friend bool operator==(const SetProperty&, const SetProperty&) = default;
  };
  struct RemoveProperty {
    ast::Box<P> input;
    NonEmptyString name;
    friend bool operator==(const RemoveProperty&, const RemoveProperty&) = default;
  };
  struct Drop {
    ast::Box<P> input;
    friend bool operator==(const Drop&, const Drop&) = default;
  };
  struct DropEdge {
    ast::Box<P> input;
    NodeTargetPlan to;
    friend bool operator==(const DropEdge&, const DropEdge&) = default;
  };
  struct DropEdgeLabeled {
    ast::Box<P> input;
    NodeTargetPlan to;
    NonEmptyString label;
    friend bool operator==(const DropEdgeLabeled&, const DropEdgeLabeled&) = default;
  };
  struct DropEdgeById {
    MutationInput<P> input;
    EdgeTargetPlan edges;
    friend bool operator==(const DropEdgeById&, const DropEdgeById&) = default;
  };
  using Form =
      std::variant<AddNode, AddEdge, SetProperty, RemoveProperty, Drop, DropEdge, DropEdgeLabeled, DropEdgeById>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  MutationPlan(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const MutationPlan&, const MutationPlan&) = default;

 private:
  Form form_;
};

template <class P>
void write_canonical(CanonicalSink& sink, const MutationPlan<P>& plan) {
  using M = MutationPlan<P>;
  std::visit(
      [&](const auto& f) {
        using T = std::remove_cvref_t<decltype(f)>;
        if constexpr (std::is_same_v<T, typename M::AddNode>) {
          CanonicalVariantRecord(sink, "add_node")
              .member("input", f.input)
              .member("label", f.label)
              .member("properties", f.properties);
        } else if constexpr (std::is_same_v<T, typename M::AddEdge>) {
          CanonicalVariantRecord(sink, "add_edge")
              .member("input", f.input)
              .member("label", f.label)
              .member("to", f.to)
              .member("properties", f.properties);
        } else if constexpr (std::is_same_v<T, typename M::SetProperty>) {
          CanonicalVariantRecord(sink, "set_property")
              .member("input", f.input)
              .member("name", f.name)
              .member("value", f.value);
        } else if constexpr (std::is_same_v<T, typename M::RemoveProperty>) {
          CanonicalVariantRecord(sink, "remove_property").member("input", f.input).member("name", f.name);
        } else if constexpr (std::is_same_v<T, typename M::Drop>) {
          CanonicalVariantRecord(sink, "drop").member("input", f.input);
        } else if constexpr (std::is_same_v<T, typename M::DropEdge>) {
          CanonicalVariantRecord(sink, "drop_edge").member("input", f.input).member("to", f.to);
        } else if constexpr (std::is_same_v<T, typename M::DropEdgeLabeled>) {
          CanonicalVariantRecord(sink, "drop_edge_labeled")
              .member("input", f.input)
              .member("to", f.to)
              .member("label", f.label);
        } else {
          CanonicalVariantRecord(sink, "drop_edge_by_id").member("input", f.input).member("edges", f.edges);
        }
      },
      plan.form());
}

}  // namespace quarn::planner
