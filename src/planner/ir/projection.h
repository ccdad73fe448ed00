// Payloads of the terminal steps: projections (count, values, value_map,
// project, project_bindings, ...) and aggregations (group, group_count,
// aggregate_by). Item lists never hold an alias twice and name lists never
// hold a name twice; their constructors return the first repeat.
//
// Thread-safety: plain values, thread-compatible.
#pragma once

#include <cstdint>
#include <expected>
#include <variant>

#include "ast/enums.h"
#include "planner/ir/contracts.h"
#include "planner/ir/expr.h"

namespace quarn::planner {

enum class ProjectionDedupMode : std::uint8_t { All, Distinct };
void write_canonical(CanonicalSink& sink, ProjectionDedupMode mode);  // "all", "distinct"

// At least one property name, none twice. The bare array of the names.
class PropertyNames {
 public:
  static std::expected<PropertyNames, NonEmptyString> create(AtLeast<NonEmptyString, 1> names);

  const AtLeast<NonEmptyString, 1>& names() const { return names_; }
  friend bool operator==(const PropertyNames&, const PropertyNames&) = default;

 private:
  explicit PropertyNames(AtLeast<NonEmptyString, 1> names) : names_(std::move(names)) {}

  AtLeast<NonEmptyString, 1> names_;
};
void write_canonical(CanonicalSink& sink, const PropertyNames& names);

// All properties, or the named ones. "all" or {"selected":[...]}
class PropertySelection {
 public:
  struct All {
    friend bool operator==(const All&, const All&) = default;
  };
  using Form = std::variant<All, PropertyNames>;

  PropertySelection(All all) : form_(all) {}                        // NOLINT: implicit by design
  PropertySelection(PropertyNames names) : form_(std::move(names)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const PropertySelection&, const PropertySelection&) = default;

 private:
  Form form_;
};
void write_canonical(CanonicalSink& sink, const PropertySelection& selection);

// One member of a project step's output object.
class ProjectionItem {
 public:
  // {"property":{"source":S,"alias":S}}
  struct Property {
    NonEmptyString source;
    NonEmptyString alias;
    friend bool operator==(const Property&, const Property&) = default;
  };
  // {"expr":{"alias":S,"expr":E}}
  struct Expr {
    NonEmptyString alias;
    ExprPlan expr;
    friend bool operator==(const Expr&, const Expr&) = default;
  };
  using Form = std::variant<Property, Expr>;

  ProjectionItem(Property p) : form_(std::move(p)) {}  // NOLINT: implicit by design
  ProjectionItem(Expr e) : form_(std::move(e)) {}      // NOLINT: implicit by design

  const Form& form() const { return form_; }
  const NonEmptyString& alias() const;
  friend bool operator==(const ProjectionItem&, const ProjectionItem&) = default;

 private:
  Form form_;
};
void write_canonical(CanonicalSink& sink, const ProjectionItem& item);

// At least one item, no alias twice. The bare array of the items.
class ProjectionItems {
 public:
  static std::expected<ProjectionItems, NonEmptyString> create(AtLeast<ProjectionItem, 1> items);

  const AtLeast<ProjectionItem, 1>& items() const { return items_; }
  friend bool operator==(const ProjectionItems&, const ProjectionItems&) = default;

 private:
  explicit ProjectionItems(AtLeast<ProjectionItem, 1> items) : items_(std::move(items)) {}

  AtLeast<ProjectionItem, 1> items_;
};
void write_canonical(CanonicalSink& sink, const ProjectionItems& items);

// The row's own element ("current") or an element bound to a name earlier
// ({"binding":S}).
class BindingTargetPlan {
 public:
  static BindingTargetPlan current() { return BindingTargetPlan(std::nullopt); }
  static BindingTargetPlan binding(NonEmptyString name) { return BindingTargetPlan(std::move(name)); }

  // The binding name, or null for the current element.
  const NonEmptyString* binding_name() const { return binding_ ? &*binding_ : nullptr; }
  friend bool operator==(const BindingTargetPlan&, const BindingTargetPlan&) = default;

 private:
  explicit BindingTargetPlan(std::optional<NonEmptyString> binding) : binding_(std::move(binding)) {}

  std::optional<NonEmptyString> binding_;
};
void write_canonical(CanonicalSink& sink, const BindingTargetPlan& target);

// {"target":T,"source":S}
struct BindingValueRefPlan {
  BindingTargetPlan target;
  NonEmptyString source;
  friend bool operator==(const BindingValueRefPlan&, const BindingValueRefPlan&) = default;
};
void write_canonical(CanonicalSink& sink, const BindingValueRefPlan& ref);

class BindingProjectionPlan {
 public:
  // {"property":{"target":T,"source":S,"alias":S}}
  struct Property {
    BindingTargetPlan target;
    NonEmptyString source;
    NonEmptyString alias;
    friend bool operator==(const Property&, const Property&) = default;
  };
  // The first of the references that has a value. {"coalesce":{"refs":[...],"alias":S}}
  struct Coalesce {
    AtLeast<BindingValueRefPlan, 1> refs;
    NonEmptyString alias;
    friend bool operator==(const Coalesce&, const Coalesce&) = default;
  };
  using Form = std::variant<Property, Coalesce>;

  BindingProjectionPlan(Property p) : form_(std::move(p)) {}  // NOLINT: implicit by design
  BindingProjectionPlan(Coalesce c) : form_(std::move(c)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  const NonEmptyString& alias() const;
  friend bool operator==(const BindingProjectionPlan&, const BindingProjectionPlan&) = default;

 private:
  Form form_;
};
void write_canonical(CanonicalSink& sink, const BindingProjectionPlan& item);

// At least one binding item, no alias twice. The bare array of the items.
class BindingProjectionItems {
 public:
  static std::expected<BindingProjectionItems, NonEmptyString> create(AtLeast<BindingProjectionPlan, 1> items);

  const AtLeast<BindingProjectionPlan, 1>& items() const { return items_; }
  friend bool operator==(const BindingProjectionItems&, const BindingProjectionItems&) = default;

 private:
  explicit BindingProjectionItems(AtLeast<BindingProjectionPlan, 1> items) : items_(std::move(items)) {}

  AtLeast<BindingProjectionPlan, 1> items_;
};
void write_canonical(CanonicalSink& sink, const BindingProjectionItems& items);

class ProjectionPlan {
 public:
  enum class Unit : std::uint8_t { Count, Exists, Id, Label, EdgeProperties };
  struct Values {
    PropertyNames names;
    friend bool operator==(const Values&, const Values&) = default;
  };
  struct ValueMap {
    PropertySelection selection;
    friend bool operator==(const ValueMap&, const ValueMap&) = default;
  };
  struct Project {
    ProjectionItems items;
    friend bool operator==(const Project&, const Project&) = default;
  };
  struct ProjectBindings {
    BindingProjectionItems projections;
    ProjectionDedupMode dedup;
    friend bool operator==(const ProjectBindings&, const ProjectBindings&) = default;
  };
  using Form = std::variant<Unit, Values, ValueMap, Project, ProjectBindings>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  ProjectionPlan(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const ProjectionPlan&, const ProjectionPlan&) = default;

 private:
  Form form_;
};
// "count", "exists", "id", "label", "edge_properties", {"values":[...]},
// {"value_map":..}, {"project":[...]},
// {"project_bindings":{"projections":[...],"dedup":..}}
void write_canonical(CanonicalSink& sink, const ProjectionPlan& plan);

class AggregatePlan {
 public:
  struct Group {
    NonEmptyString property;
    friend bool operator==(const Group&, const Group&) = default;
  };
  struct GroupCount {
    NonEmptyString property;
    friend bool operator==(const GroupCount&, const GroupCount&) = default;
  };
  struct AggregateBy {
    ast::AggregateFunction function;
    NonEmptyString property;
    friend bool operator==(const AggregateBy&, const AggregateBy&) = default;
  };
  using Form = std::variant<Group, GroupCount, AggregateBy>;

  template <class F>
    requires std::is_constructible_v<Form, F&&>
  AggregatePlan(F&& form) : form_(std::forward<F>(form)) {}  // NOLINT: implicit by design

  const Form& form() const { return form_; }
  friend bool operator==(const AggregatePlan&, const AggregatePlan&) = default;

 private:
  Form form_;
};
// {"group":S}, {"group_count":S}, {"aggregate_by":{"function":..,"property":S}}
void write_canonical(CanonicalSink& sink, const AggregatePlan& plan);

}  // namespace quarn::planner
