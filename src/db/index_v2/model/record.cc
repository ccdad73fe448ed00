#include "db/index_v2/model/record.h"

#include <limits>

#include "base/overloaded.h"
#include "base/try.h"

namespace quarn::db::index_v2::model {

namespace {

using base::Overloaded;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

std::uint8_t score_semantic_of(ast::VectorDistanceMetric metric) {
  switch (metric) {
    case ast::VectorDistanceMetric::Cosine: return 1;
    case ast::VectorDistanceMetric::Euclidean: return 2;
    case ast::VectorDistanceMetric::Manhattan: return 3;
  }
  return 0;
}

// Unless dropped: the physical generation belongs to the definition's family,
// and a vector one agrees with the definition's layout, then its settings.
std::expected<void, IndexV2ModelError> check_physical(const ValidatedDynamicIndexDefinition& definition,
                                                      const IndexState& state) {
  const PhysicalGeneration* physical = state.physical();
  if (physical == nullptr) return {};
  if (physical->variant().index() != definition.variant().index()) {
    return std::unexpected(IndexV2ModelError::physical_family_mismatch());
  }
  const auto* vector = std::get_if<PhysicalGeneration::Vector>(&physical->variant());
  if (vector == nullptr) return {};
  const ValidatedVectorIndexDefinition& settings = *definition.vector();
  if (vector->physical_index_id.has_value() == settings.tenant_property().has_value()) {
    return std::unexpected(IndexV2ModelError::vector_layout_mismatch());
  }
  const VectorPhysicalDescriptor& d = vector->descriptor;
  const VectorPhysicalDescriptor want = VectorPhysicalDescriptor::for_definition(settings);
  if (d.dimension != want.dimension || d.metric != want.metric || d.score_semantic != want.score_semantic ||
      d.cosine_norm_policy != want.cosine_norm_policy) {
    return std::unexpected(IndexV2ModelError::vector_descriptor_mismatch());
  }
  return {};
}

// The next state by the transition table, or nothing for a refused pair.
std::optional<IndexState> next_state(const IndexState& state, const IndexStateEvent& event) {
  using S = IndexState;
  using E = IndexStateEvent;
  const auto& s = state.variant();
  const auto& e = event.variant();
  if (const auto* building = std::get_if<S::Building>(&s)) {
    if (std::holds_alternative<E::Activate>(e)) return S::Active{building->operation_id, building->physical};
    if (std::holds_alternative<E::BeginAbort>(e)) return S::Aborting{building->operation_id, building->physical};
  } else if (const auto* active = std::get_if<S::Active>(&s)) {
    if (const auto* drop = std::get_if<E::BeginDrop>(&e)) return S::Dropping{drop->operation_id, active->physical};
  } else if (const auto* aborting = std::get_if<S::Aborting>(&s)) {
    if (std::holds_alternative<E::CompleteAbort>(e)) {
      return S::Dropped{aborting->operation_id, aborting->physical.generation()};
    }
  } else if (const auto* dropping = std::get_if<S::Dropping>(&s)) {
    if (std::holds_alternative<E::CompleteDrop>(e)) {
      return S::Dropped{dropping->operation_id, dropping->physical.generation()};
    }
  } else if (std::holds_alternative<S::Dropped>(s)) {
    if (const auto* recreate = std::get_if<E::Recreate>(&e)) {
      return S::Building{recreate->operation_id, recreate->physical};
    }
  }
  return std::nullopt;
}

}  // namespace

VectorPhysicalDescriptor VectorPhysicalDescriptor::for_definition(const ValidatedVectorIndexDefinition& definition) {
  const ast::VectorDistanceMetric metric = definition.settings().metric;
  return {.dimension = definition.settings().dimension,
          .metric = metric,
          .codec = definition.codec(),
          .score_semantic = score_semantic_of(metric),
          .cosine_norm_policy = metric == ast::VectorDistanceMetric::Cosine};
}

IndexGenerationId PhysicalGeneration::generation() const {
  return std::visit([](const auto& p) { return p.generation; }, physical_);
}

std::string_view IndexState::display_name() const {
  static constexpr std::string_view kNames[] = {"building", "active", "aborting", "dropping", "dropped"};
  return kNames[state_.index()];
}

const IndexOperationId& IndexState::operation_id() const {
  return std::visit([](const auto& s) -> const IndexOperationId& { return s.operation_id; }, state_);
}

const PhysicalGeneration* IndexState::physical() const {
  return std::visit(Overloaded{
                        [](const Dropped&) -> const PhysicalGeneration* { return nullptr; },
                        [](const auto& s) -> const PhysicalGeneration* { return &s.physical; },
                    },
                    state_);
}

std::string_view IndexStateEvent::display_name() const {
  static constexpr std::string_view kNames[] = {"activate",      "begin_abort", "complete_abort",
                                                "begin_drop", "complete_drop", "recreate"};
  return kNames[event_.index()];
}

std::expected<IndexRecordV2, IndexV2ModelError> IndexRecordV2::try_new(IndexId index_id, IndexIdentity identity,
                                                                       ValidatedDynamicIndexDefinition definition,
                                                                       std::uint64_t revision, IndexState state) {
  if (identity != definition.identity()) return std::unexpected(IndexV2ModelError::identity_mismatch());
  QUARN_TRY(check_physical(definition, state));
  return IndexRecordV2(index_id, std::move(identity), std::move(definition), revision, std::move(state));
}

std::expected<IndexRecordV2, IndexV2ModelError> IndexRecordV2::building(IndexId index_id,
                                                                        ValidatedDynamicIndexDefinition definition,
                                                                        std::uint64_t revision,
                                                                        PhysicalGeneration physical,
                                                                        IndexOperationId operation_id) {
  IndexIdentity identity = definition.identity();
  return try_new(index_id, std::move(identity), std::move(definition), revision,
                 IndexState::Building{operation_id, std::move(physical)});
}

std::expected<IndexRecordV2, IndexV2ModelError> IndexRecordV2::transition(const IndexRecordV2& record,
                                                                          const IndexStateEvent& event) {
  std::optional<IndexState> next = next_state(record.state_, event);
  if (!next) {
    return std::unexpected(
        IndexV2ModelError::illegal_transition(record.state_.display_name(), event.display_name()));
  }
  if (const auto* dropped = std::get_if<IndexState::Dropped>(&record.state_.variant())) {
    const auto& recreate = std::get<IndexStateEvent::Recreate>(event.variant());
    if (dropped->generation.value() == kMaxU64) {
      return std::unexpected(IndexV2ModelError::exhausted("index generation ID"));
    }
    if (recreate.physical.generation().value() != dropped->generation.value() + 1) {
      return std::unexpected(IndexV2ModelError::illegal_transition("dropped", "recreate"));
    }
  }
  if (record.revision_ == kMaxU64) return std::unexpected(IndexV2ModelError::exhausted("index revision"));
  return try_new(record.index_id_, record.identity_, record.definition_, record.revision_ + 1, std::move(*next));
}

}  // namespace quarn::db::index_v2::model
