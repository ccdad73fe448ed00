#include "planner/planning/native/index_ddl.h"

#include <optional>
#include <string>
#include <type_traits>

#include "base/overloaded.h"
#include "base/try.h"

namespace quarn::planner::native {
namespace {

using ast::AstNode;
using ast::IndexSpec;

std::expected<catalog::SearchIndexScope, PlannerError> search_scope(const std::optional<std::string>& tenant) {
  if (!tenant) return catalog::SearchIndexScope::Unscoped{};
  NonEmptyString property = QUARN_TRY(required_name(*tenant, NameField::TenantProperty));
  return catalog::SearchIndexScope::Tenant{std::move(property)};
}

// The reader never yields a zero dimension; a hand-built spec with one is
// refused rather than trusted.
std::expected<VectorIndexDimension, PlannerError> vector_dimension(std::uint64_t value) {
  std::optional<VectorIndexDimension> dimension = VectorIndexDimension::create(value);
  if (!dimension) return std::unexpected(unsupported_plan("vector index dimension must be positive"));
  return *dimension;
}

template <class Out, class Spec>
std::expected<Out, PlannerError> vector_create(const Spec& spec) {
  catalog::ScopedPropertyKey key = QUARN_TRY(scoped_property_key(spec.label, spec.property));
  catalog::SearchIndexScope scope = QUARN_TRY(search_scope(spec.tenant_property));
  VectorIndexDimension dimension = QUARN_TRY(vector_dimension(spec.dimension));
  return Out{std::move(key), dimension, spec.metric, std::move(scope)};
}

template <class Out, class Spec>
std::expected<Out, PlannerError> text_create(const Spec& spec) {
  catalog::ScopedPropertyKey key = QUARN_TRY(scoped_property_key(spec.label, spec.property));
  catalog::SearchIndexScope scope = QUARN_TRY(search_scope(spec.tenant_property));
  return Out{std::move(key), std::move(scope)};
}

template <class Out, class Spec>
std::expected<Out, PlannerError> keyed(const Spec& spec) {
  catalog::ScopedPropertyKey key = QUARN_TRY(scoped_property_key(spec.label, spec.property));
  return Out{std::move(key)};
}

template <class Out, class Spec>
std::expected<Out, PlannerError> ranged(const Spec& spec) {
  catalog::ScopedPropertyDirectionKey key =
      QUARN_TRY(scoped_property_direction_key(spec.label, spec.property, spec.direction));
  return Out{std::move(key)};
}

std::expected<NodeEqualityIndexSpec, PlannerError> node_equality(const IndexSpec::NodeEquality& spec) {
  catalog::ScopedPropertyKey key = QUARN_TRY(scoped_property_key(spec.label, spec.property));
  return NodeEqualityIndexSpec{std::move(key),
                               spec.unique ? catalog::IndexUniqueness::Unique : catalog::IndexUniqueness::NonUnique};
}

// Wraps the converted kind into the create or drop spec type `Out`.
template <class Out, class Kind>
std::expected<Out, PlannerError> wrap(std::expected<Kind, PlannerError> kind) {
  if (!kind) return std::unexpected(std::move(kind).error());
  return Out{typename Out::Form(std::move(*kind))};
}

template <class Statement>
std::expected<IndexOperationId, PlannerError> operation_id(const AstNode& step) {
  return IndexOperationId::create(payload<Statement>(step).operation_id);
}

}  // namespace

std::expected<catalog::ScopedPropertyKey, PlannerError> scoped_property_key(std::string_view label,
                                                                            std::string_view property) {
  NonEmptyString label_name = QUARN_TRY(required_name(label, NameField::Label));
  NonEmptyString property_name = QUARN_TRY(required_name(property, NameField::Property));
  return catalog::ScopedPropertyKey{std::move(label_name), std::move(property_name)};
}

std::expected<catalog::ScopedPropertyDirectionKey, PlannerError> scoped_property_direction_key(
    std::string_view label, std::string_view property, ast::RangeIndexDirection direction) {
  catalog::ScopedPropertyKey key = QUARN_TRY(scoped_property_key(label, property));
  return catalog::ScopedPropertyDirectionKey{std::move(key.label), std::move(key.property), direction};
}

std::expected<IndexDdlCreateSpec, PlannerError> index_ddl_create_spec(const IndexSpec& spec) {
  using C = IndexDdlCreateSpec;
  return std::visit(
      base::Overloaded{
          [](const IndexSpec::NodeEquality& s) { return wrap<C>(node_equality(s)); },
          [](const IndexSpec::NodeRange& s) { return wrap<C>(ranged<C::NodeRange>(s)); },
          [](const IndexSpec::EdgeEquality& s) { return wrap<C>(keyed<C::EdgeEquality>(s)); },
          [](const IndexSpec::EdgeRange& s) { return wrap<C>(ranged<C::EdgeRange>(s)); },
          [](const IndexSpec::NodeVector& s) { return wrap<C>(vector_create<C::NodeVector>(s)); },
          [](const IndexSpec::NodeText& s) { return wrap<C>(text_create<C::NodeText>(s)); },
          [](const IndexSpec::EdgeVector& s) { return wrap<C>(vector_create<C::EdgeVector>(s)); },
          [](const IndexSpec::EdgeText& s) { return wrap<C>(text_create<C::EdgeText>(s)); },
      },
      spec.form);
}

std::expected<IndexDdlDropSpec, PlannerError> index_ddl_drop_spec(const IndexSpec& spec) {
  using D = IndexDdlDropSpec;
  return std::visit(
      base::Overloaded{
          [](const IndexSpec::NodeEquality& s) { return wrap<D>(node_equality(s)); },
          [](const IndexSpec::NodeRange& s) { return wrap<D>(ranged<D::NodeRange>(s)); },
          [](const IndexSpec::EdgeEquality& s) { return wrap<D>(keyed<D::EdgeEquality>(s)); },
          [](const IndexSpec::EdgeRange& s) { return wrap<D>(ranged<D::EdgeRange>(s)); },
          [](const IndexSpec::NodeVector& s) { return wrap<D>(keyed<D::NodeVector>(s)); },
          [](const IndexSpec::NodeText& s) { return wrap<D>(keyed<D::NodeText>(s)); },
          [](const IndexSpec::EdgeVector& s) { return wrap<D>(keyed<D::EdgeVector>(s)); },
          [](const IndexSpec::EdgeText& s) { return wrap<D>(keyed<D::EdgeText>(s)); },
      },
      spec.form);
}

Converted<IndexDdlPlan> native_index_ddl_from_ast(const AstNode& step) {
  switch (step.kind()) {
    case AstNode::Kind::CreateIndex: {
      const auto& create = payload<AstNode::CreateIndex>(step);
      IndexDdlCreateSpec spec = QUARN_TRY(index_ddl_create_spec(create.spec));
      return IndexDdlPlan(IndexDdlPlan::Create{
          std::move(spec), create.if_not_exists ? IndexDdlMode::IfNotExists : IndexDdlMode::ErrorIfExists});
    }
    case AstNode::Kind::DropIndex: {
      IndexDdlDropSpec spec = QUARN_TRY(index_ddl_drop_spec(payload<AstNode::DropIndex>(step).spec));
      return IndexDdlPlan(IndexDdlPlan::Drop{std::move(spec)});
    }
    case AstNode::Kind::GetIndexOperation: {
      IndexOperationId id = QUARN_TRY(operation_id<AstNode::GetIndexOperation>(step));
      return IndexDdlPlan(IndexDdlPlan::GetOperation{std::move(id)});
    }
    case AstNode::Kind::RetryIndexOperation: {
      IndexOperationId id = QUARN_TRY(operation_id<AstNode::RetryIndexOperation>(step));
      return IndexDdlPlan(IndexDdlPlan::RetryOperation{std::move(id)});
    }
    case AstNode::Kind::AbortIndexOperation: {
      IndexOperationId id = QUARN_TRY(operation_id<AstNode::AbortIndexOperation>(step));
      return IndexDdlPlan(IndexDdlPlan::AbortOperation{std::move(id)});
    }
    default:
      return std::nullopt;
  }
}

}  // namespace quarn::planner::native
