#include "planner/ir/projection.h"

#include "ast/canonical_json.h"

namespace quarn::planner {

void write_canonical(CanonicalSink& sink, ProjectionDedupMode mode) {
  write_unit_variant(sink, mode == ProjectionDedupMode::All ? "all" : "distinct");
}

std::expected<PropertyNames, NonEmptyString> PropertyNames::create(AtLeast<NonEmptyString, 1> names) {
  auto repeated = first_repeated_key(names, [](const NonEmptyString& name) -> const NonEmptyString& { return name; });
  if (repeated) return std::unexpected(std::move(*repeated));
  return PropertyNames(std::move(names));
}

void write_canonical(CanonicalSink& sink, const PropertyNames& names) { write_canonical_value(sink, names.names()); }

void write_canonical(CanonicalSink& sink, const PropertySelection& selection) {
  if (const auto* names = std::get_if<PropertyNames>(&selection.form())) {
    write_tagged_variant(sink, "selected", *names);
  } else {
    write_unit_variant(sink, "all");
  }
}

const NonEmptyString& ProjectionItem::alias() const {
  return std::visit([](const auto& item) -> const NonEmptyString& { return item.alias; }, form_);
}

void write_canonical(CanonicalSink& sink, const ProjectionItem& item) {
  if (const auto* property = std::get_if<ProjectionItem::Property>(&item.form())) {
    CanonicalVariantRecord(sink, "property").member("source", property->source).member("alias", property->alias);
  } else {
    const auto& expr = std::get<ProjectionItem::Expr>(item.form());
    CanonicalVariantRecord(sink, "expr").member("alias", expr.alias).member("expr", expr.expr);
  }
}

std::expected<ProjectionItems, NonEmptyString> ProjectionItems::create(AtLeast<ProjectionItem, 1> items) {
  auto repeated = first_repeated_key(items, [](const ProjectionItem& item) -> const NonEmptyString& {
    return item.alias();
  });
  if (repeated) return std::unexpected(std::move(*repeated));
  return ProjectionItems(std::move(items));
}

void write_canonical(CanonicalSink& sink, const ProjectionItems& items) { write_canonical_value(sink, items.items()); }

void write_canonical(CanonicalSink& sink, const BindingTargetPlan& target) {
  if (const NonEmptyString* name = target.binding_name()) {
    write_tagged_variant(sink, "binding", *name);
  } else {
    write_unit_variant(sink, "current");
  }
}

void write_canonical(CanonicalSink& sink, const BindingValueRefPlan& ref) {
  CanonicalRecord(sink).member("target", ref.target).member("source", ref.source);
}

const NonEmptyString& BindingProjectionPlan::alias() const {
  return std::visit([](const auto& item) -> const NonEmptyString& { return item.alias; }, form_);
}

void write_canonical(CanonicalSink& sink, const BindingProjectionPlan& item) {
  if (const auto* property = std::get_if<BindingProjectionPlan::Property>(&item.form())) {
    CanonicalVariantRecord(sink, "property")
        .member("target", property->target)
        .member("source", property->source)
        .member("alias", property->alias);
  } else {
    const auto& coalesce = std::get<BindingProjectionPlan::Coalesce>(item.form());
    CanonicalVariantRecord(sink, "coalesce").member("refs", coalesce.refs).member("alias", coalesce.alias);
  }
}

std::expected<BindingProjectionItems, NonEmptyString> BindingProjectionItems::create(
    AtLeast<BindingProjectionPlan, 1> items) {
  auto repeated = first_repeated_key(items, [](const BindingProjectionPlan& item) -> const NonEmptyString& {
    return item.alias();
  });
  if (repeated) return std::unexpected(std::move(*repeated));
  return BindingProjectionItems(std::move(items));
}

void write_canonical(CanonicalSink& sink, const BindingProjectionItems& items) {
  write_canonical_value(sink, items.items());
}

void write_canonical(CanonicalSink& sink, const ProjectionPlan& plan) {
  std::visit(
      [&](const auto& form) {
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, ProjectionPlan::Unit>) {
          switch (form) {
            case ProjectionPlan::Unit::Count:
              return write_unit_variant(sink, "count");
            case ProjectionPlan::Unit::Exists:
              return write_unit_variant(sink, "exists");
            case ProjectionPlan::Unit::Id:
              return write_unit_variant(sink, "id");
            case ProjectionPlan::Unit::Label:
              return write_unit_variant(sink, "label");
            case ProjectionPlan::Unit::EdgeProperties:
              return write_unit_variant(sink, "edge_properties");
          }
        } else if constexpr (std::is_same_v<T, ProjectionPlan::Values>) {
          write_tagged_variant(sink, "values", form.names);
        } else if constexpr (std::is_same_v<T, ProjectionPlan::ValueMap>) {
          write_tagged_variant(sink, "value_map", form.selection);
        } else if constexpr (std::is_same_v<T, ProjectionPlan::Project>) {
          write_tagged_variant(sink, "project", form.items);
        } else {
          CanonicalVariantRecord(sink, "project_bindings")
              .member("projections", form.projections)
              .member("dedup", form.dedup);
        }
      },
      plan.form());
}

void write_canonical(CanonicalSink& sink, const AggregatePlan& plan) {
  std::visit(
      [&](const auto& form) {
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, AggregatePlan::Group>) {
          write_tagged_variant(sink, "group", form.property);
        } else if constexpr (std::is_same_v<T, AggregatePlan::GroupCount>) {
          write_tagged_variant(sink, "group_count", form.property);
        } else {
          CanonicalVariantRecord(sink, "aggregate_by").member("function", form.function).member("property", form.property);
        }
      },
      plan.form());
}

}  // namespace quarn::planner
