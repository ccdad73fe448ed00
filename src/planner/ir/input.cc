#include "planner/ir/input.h"

#include <cmath>

#include "planner/error/planner_error.h"

namespace quarn::planner {

namespace {

using Kind = ast::PropertyValue::Kind;

// A validated non-constant expression of `input`.
std::expected<ExprPlan, ExprPlanError> validated_expr(const ast::PropertyInput& input) {
  const auto& expr = std::get<ast::Expr>(input.form());
  if (auto valid = validate_expr(expr); !valid) return std::unexpected(valid.error());
  return ExprPlan{expr};
}

}  // namespace

const ast::PropertyValue* literal_of(const ast::PropertyInput& input) {
  if (const auto* value = std::get_if<ast::PropertyValue>(&input.form())) return value;
  const auto& expr = std::get<ast::Expr>(input.form());
  if (const auto* constant = std::get_if<ast::Expr::Constant>(&expr.form())) return &constant->value;
  return nullptr;
}

std::expected<PropertyInputPlan, ExprPlanError> PropertyInputPlan::from_input(ast::PropertyInput input) {
  if (const auto* value = std::get_if<ast::PropertyValue>(&input.form())) return Value{*value};
  auto expr = validated_expr(input);
  if (!expr) return std::unexpected(expr.error());
  return PropertyInputPlan(std::move(*expr));
}

void write_canonical(CanonicalSink& sink, const PropertyInputPlan& input) {
  if (const auto* value = std::get_if<PropertyInputPlan::Value>(&input.form())) {
    write_tagged_variant(sink, "value", value->value);
  } else {
    write_tagged_variant(sink, "expr", std::get<ExprPlan>(input.form()));
  }
}

std::expected<SearchVector, SearchVectorError> SearchVector::create(std::vector<float> values) {
  if (values.empty()) return std::unexpected(SearchVectorError::Empty);
  for (float v : values) {
    if (!std::isfinite(v)) return std::unexpected(SearchVectorError::NonFinite);
  }
  return SearchVector(std::move(values));
}

void write_canonical(CanonicalSink& sink, const SearchVector& vector) {
  write_canonical_value(sink, vector.components());
}

PlannerError SearchQueryInputError::to_planner_error() const {
  if (const auto* expected = std::get_if<Expected>(&form_)) {
    return PlannerError::InvalidSearchQueryInput{expected->kind, expected->expected};
  }
  return PlannerError(std::get<ExprPlanError>(form_));
}

std::expected<TextQueryInputPlan, SearchQueryInputError> TextQueryInputPlan::create(ast::PropertyInput input) {
  if (const ast::PropertyValue* value = literal_of(input)) {
    if (const auto* text = value->get_if<Kind::String>()) {
      if (auto name = NonEmptyString::try_new(*text)) return TextQueryInputPlan(std::move(*name));
    }
    return std::unexpected(SearchQueryInputError::Expected{catalog::SearchIndexKind::Text,
                                                           SearchQueryInputExpected::NonEmptyString});
  }
  auto expr = validated_expr(input);
  if (!expr) return std::unexpected(expr.error());
  return TextQueryInputPlan(std::move(*expr));
}

void write_canonical(CanonicalSink& sink, const TextQueryInputPlan& input) {
  if (const auto* text = std::get_if<NonEmptyString>(&input.form())) {
    write_tagged_variant(sink, "text", *text);
  } else {
    write_tagged_variant(sink, "expr", std::get<ExprPlan>(input.form()));
  }
}

std::expected<VectorQueryInputPlan, SearchQueryInputError> VectorQueryInputPlan::create(ast::PropertyInput input) {
  if (const ast::PropertyValue* value = literal_of(input)) {
    if (const auto* components = value->get_if<Kind::F32Array>()) {
      if (auto vector = SearchVector::create(*components)) return VectorQueryInputPlan(std::move(*vector));
    }
    return std::unexpected(SearchQueryInputError::Expected{catalog::SearchIndexKind::Vector,
                                                           SearchQueryInputExpected::NonEmptyFiniteF32Array});
  }
  auto expr = validated_expr(input);
  if (!expr) return std::unexpected(expr.error());
  return VectorQueryInputPlan(std::move(*expr));
}

void write_canonical(CanonicalSink& sink, const VectorQueryInputPlan& input) {
  if (const auto* vector = std::get_if<SearchVector>(&input.form())) {
    write_tagged_variant(sink, "vector", *vector);
  } else {
    write_tagged_variant(sink, "expr", std::get<ExprPlan>(input.form()));
  }
}

std::optional<SearchLimitPlan> SearchLimitPlan::literal(std::uint64_t count) {
  if (count == 0) return std::nullopt;
  return SearchLimitPlan(Form(count));
}

std::optional<std::uint64_t> SearchLimitPlan::literal_count() const {
  if (const auto* count = std::get_if<std::uint64_t>(&form_)) return *count;
  return std::nullopt;
}

void write_canonical(CanonicalSink& sink, const SearchLimitPlan& limit) {
  if (const auto* count = std::get_if<std::uint64_t>(&limit.form())) {
    write_tagged_variant(sink, "literal", *count);
  } else {
    write_tagged_variant(sink, "expr", std::get<ExprPlan>(limit.form()));
  }
}

void write_canonical(CanonicalSink& sink, const SearchTenantPlan& tenant) {
  std::visit(
      [&](const auto& form) {
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, SearchTenantPlan::Unscoped>) {
          write_unit_variant(sink, "unscoped");
        } else if constexpr (std::is_same_v<T, SearchTenantPlan::Scoped>) {
          CanonicalVariantRecord(sink, "scoped").member("property", form.property);
        } else {
          CanonicalVariantRecord(sink, "scoped_value").member("property", form.property).member("value", form.value);
        }
      },
      tenant.form());
}

void write_canonical(CanonicalSink& sink, const SearchIndexPlan& index) {
  CanonicalRecord(sink).member("index_id", index.index_id).member("tenant", index.tenant);
}

}  // namespace quarn::planner
