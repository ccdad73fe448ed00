#include "planner/ir/index_ddl.h"

#include <array>

namespace quarn::planner {

namespace {

// The JSON names of the eight index spec kinds, in variant order.
constexpr std::array<std::string_view, 8> kSpecKindNames = {
    "node_equality", "node_range", "edge_equality", "edge_range", "node_vector", "node_text", "edge_vector", "edge_text",
};

template <class Form>
void write_spec(CanonicalSink& sink, const Form& form) {
  std::visit(
      [&](const auto& spec) {
        CanonicalVariantRecord record(sink, kSpecKindNames[form.index()]);
        record.member("key", spec.key);
        if constexpr (requires { spec.uniqueness; }) record.member("uniqueness", spec.uniqueness);
        if constexpr (requires { spec.dimension; }) record.member("dimension", spec.dimension);
        if constexpr (requires { spec.metric; }) record.member("metric", ast::json_name(spec.metric));
        if constexpr (requires { spec.scope; }) record.member("scope", spec.scope);
      },
      form);
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

void write_canonical(CanonicalSink& sink, IndexDdlMode mode) {
  write_unit_variant(sink, mode == IndexDdlMode::ErrorIfExists ? "error_if_exists" : "if_not_exists");
}

std::optional<VectorIndexDimension> VectorIndexDimension::create(std::uint64_t value) {
  if (value == 0) return std::nullopt;
  return VectorIndexDimension(value);
}

void write_canonical(CanonicalSink& sink, VectorIndexDimension dimension) {
  write_canonical_value(sink, dimension.value());
}

std::expected<IndexOperationId, PlannerError> IndexOperationId::create(std::string_view text) {
  bool valid = text.size() == 36;
  bool nil = true;
  for (std::size_t i = 0; valid && i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      valid = c == '-';
    } else {
      valid = is_lower_hex(c);
      nil = nil && c == '0';
    }
  }
  if (!valid || nil) return std::unexpected(PlannerError::InvalidIndexOperationId{std::string(text)});
  return IndexOperationId(std::string(text));
}

void write_canonical(CanonicalSink& sink, const IndexOperationId& id) { write_canonical_value(sink, id.text()); }

void write_canonical(CanonicalSink& sink, const IndexDdlCreateSpec& spec) { write_spec(sink, spec.form); }

void write_canonical(CanonicalSink& sink, const IndexDdlDropSpec& spec) { write_spec(sink, spec.form); }

void write_canonical(CanonicalSink& sink, const IndexDdlPlan& plan) {
  std::visit(
      [&](const auto& form) {
        using T = std::remove_cvref_t<decltype(form)>;
        if constexpr (std::is_same_v<T, IndexDdlPlan::Create>) {
          CanonicalVariantRecord(sink, "create").member("spec", form.spec).member("mode", form.mode);
        } else if constexpr (std::is_same_v<T, IndexDdlPlan::Drop>) {
          CanonicalVariantRecord(sink, "drop").member("spec", form.spec);
        } else if constexpr (std::is_same_v<T, IndexDdlPlan::GetOperation>) {
          CanonicalVariantRecord(sink, "get_operation").member("operation_id", form.operation_id);
        } else if constexpr (std::is_same_v<T, IndexDdlPlan::RetryOperation>) {
          CanonicalVariantRecord(sink, "retry_operation").member("operation_id", form.operation_id);
        } else {
          CanonicalVariantRecord(sink, "abort_operation").member("operation_id", form.operation_id);
        }
      },
      plan.form());
}

}  // namespace quarn::planner
