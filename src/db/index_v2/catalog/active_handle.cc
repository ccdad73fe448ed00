#include "db/index_v2/catalog/active_handle.h"

#include "base/overloaded.h"

namespace quarn::db::index_v2::catalog {

std::optional<ActiveIndexHandle> ActiveIndexHandle::try_from_record(const encoding::v1::DataScope& scope,
                                                                    const model::IndexRecordV2& record) {
  const auto* active = std::get_if<model::IndexState::Active>(&record.state().variant());
  if (active == nullptr) return std::nullopt;
  const auto& definition = record.definition();
  auto common = [&](model::IndexGenerationId generation) {
    return Common{scope, record.identity(), record.index_id(), generation, record.revision()};
  };
  return std::visit(
      base::Overloaded{
          [&](const model::PhysicalGeneration::Secondary& physical) -> std::optional<ActiveIndexHandle> {
            if (definition.secondary() == nullptr) return std::nullopt;
            return Secondary{common(physical.generation), *definition.secondary()};
          },
          [&](const model::PhysicalGeneration::Vector& physical) -> std::optional<ActiveIndexHandle> {
            if (definition.vector() == nullptr) return std::nullopt;
            return Vector{common(physical.generation), *definition.vector(), physical.physical_index_id,
                          physical.descriptor};
          },
          [&](const model::PhysicalGeneration::Text& physical) -> std::optional<ActiveIndexHandle> {
            if (definition.text() == nullptr) return std::nullopt;
            return Text{common(physical.generation), *definition.text()};
          },
      },
      active->physical.variant());
}

bool ActiveIndexHandle::matches_record(const encoding::v1::DataScope& scope,
                                       const model::IndexRecordV2& record) const {
  const auto projected = try_from_record(scope, record);
  return projected.has_value() && *projected == *this;
}

const ActiveIndexHandle::Common& ActiveIndexHandle::common() const {
  return std::visit([](const auto& handle) -> const Common& { return handle.common; }, handle_);
}

model::ValidatedDynamicIndexDefinition ActiveIndexHandle::definition() const {
  return std::visit([](const auto& handle) { return model::ValidatedDynamicIndexDefinition(handle.definition); },
                    handle_);
}

}  // namespace quarn::db::index_v2::catalog
