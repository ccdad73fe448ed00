// The canonical record of one dynamic index and its lifecycle.
//
// A record names the index's identity and validated definition, the physical
// generation it owns, its lifecycle state and the operation that state
// belongs to. Records are immutable: `transition` computes the next record
// from one event, raises the revision by one and checks the result again.
//
//   building --activate--> active --begin_drop--> dropping --complete_drop--> dropped
//   building --begin_abort--> aborting --complete_abort--> dropped
//   dropped --recreate (next generation)--> building
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "ast/enums.h"
#include "db/index_v2/model/definitions.h"
#include "db/index_v2/model/error.h"
#include "db/index_v2/model/identity.h"
#include "db/index_v2/model/ids.h"

namespace quarn::db::index_v2::model {

// How a physical vector index is laid out and scored.
struct VectorPhysicalDescriptor {
  std::uint32_t dimension = 0;
  ast::VectorDistanceMetric metric = ast::VectorDistanceMetric::Cosine;
  VectorCodec codec = VectorCodec::Production;
  // 1 cosine, 2 euclidean, 3 manhattan.
  std::uint8_t score_semantic = 1;
  // Set exactly for the cosine metric.
  bool cosine_norm_policy = true;

  // The descriptor a definition's settings call for.
  static VectorPhysicalDescriptor for_definition(const ValidatedVectorIndexDefinition& definition);

  friend bool operator==(const VectorPhysicalDescriptor&, const VectorPhysicalDescriptor&) = default;
};

// The generation of physical index data that a non-dropped state owns.
class PhysicalGeneration {
 public:
  struct Secondary {
    IndexGenerationId generation;
    friend bool operator==(const Secondary&, const Secondary&) = default;
  };
  // A vector index without a tenant property has one physical index, named
  // here; one with a tenant property finds its indexes per partition.
  struct Vector {
    IndexGenerationId generation;
    std::optional<VectorPhysicalIndexId> physical_index_id;
    VectorPhysicalDescriptor descriptor;
    friend bool operator==(const Vector&, const Vector&) = default;
  };
  struct Text {
    IndexGenerationId generation;
    friend bool operator==(const Text&, const Text&) = default;
  };
  using Variant = std::variant<Secondary, Vector, Text>;

  PhysicalGeneration(Secondary v) : physical_(v) {}  // NOLINT
  PhysicalGeneration(Vector v) : physical_(v) {}     // NOLINT
  PhysicalGeneration(Text v) : physical_(v) {}       // NOLINT

  const Variant& variant() const { return physical_; }
  IndexGenerationId generation() const;

  friend bool operator==(const PhysicalGeneration&, const PhysicalGeneration&) = default;

 private:
  Variant physical_;
};

// The lifecycle state of a record with its payload.
class IndexState {
 public:
  struct Building {
    IndexOperationId operation_id;
    PhysicalGeneration physical;
    friend bool operator==(const Building&, const Building&) = default;
  };
  struct Active {
    IndexOperationId operation_id;
    PhysicalGeneration physical;
    friend bool operator==(const Active&, const Active&) = default;
  };
  struct Aborting {
    IndexOperationId operation_id;
    PhysicalGeneration physical;
    friend bool operator==(const Aborting&, const Aborting&) = default;
  };
  struct Dropping {
    IndexOperationId operation_id;
    PhysicalGeneration physical;
    friend bool operator==(const Dropping&, const Dropping&) = default;
  };
  // Keeps the dropped generation so the next one can be checked against it.
  struct Dropped {
    IndexOperationId operation_id;
    IndexGenerationId generation;
    friend bool operator==(const Dropped&, const Dropped&) = default;
  };
  using Variant = std::variant<Building, Active, Aborting, Dropping, Dropped>;

  template <class S>
  IndexState(S state) : state_(std::move(state)) {}  // NOLINT

  const Variant& variant() const { return state_; }
  // "building", "active", "aborting", "dropping", "dropped".
  std::string_view display_name() const;
  // The operation the record retains.
  const IndexOperationId& operation_id() const;
  // The physical generation; null when dropped.
  const PhysicalGeneration* physical() const;

  friend bool operator==(const IndexState&, const IndexState&) = default;

 private:
  Variant state_;
};

class IndexStateEvent {
 public:
  struct Activate {
    friend bool operator==(const Activate&, const Activate&) = default;
  };
  struct BeginAbort {
    friend bool operator==(const BeginAbort&, const BeginAbort&) = default;
  };
  struct CompleteAbort {
    friend bool operator==(const CompleteAbort&, const CompleteAbort&) = default;
  };
  // Carries the drop operation.
  struct BeginDrop {
    IndexOperationId operation_id;
    friend bool operator==(const BeginDrop&, const BeginDrop&) = default;
  };
  struct CompleteDrop {
    friend bool operator==(const CompleteDrop&, const CompleteDrop&) = default;
  };
  // Carries the new build operation and the next generation.
  struct Recreate {
    IndexOperationId operation_id;
    PhysicalGeneration physical;
    friend bool operator==(const Recreate&, const Recreate&) = default;
  };
  using Variant = std::variant<Activate, BeginAbort, CompleteAbort, BeginDrop, CompleteDrop, Recreate>;

  template <class E>
  IndexStateEvent(E event) : event_(std::move(event)) {}  // NOLINT

  const Variant& variant() const { return event_; }
  // "activate", "begin_abort", "complete_abort", "begin_drop",
  // "complete_drop", "recreate".
  std::string_view display_name() const;

  friend bool operator==(const IndexStateEvent&, const IndexStateEvent&) = default;

 private:
  Variant event_;
};

class IndexRecordV2 {
 public:
  // Checks, in order: the identity is the definition's (IdentityMismatch);
  // unless dropped, the physical generation is of the definition's family
  // (PhysicalFamilyMismatch); for vector, the physical index id is present
  // exactly without a tenant property (VectorLayoutMismatch), then the
  // descriptor agrees with the settings (VectorDescriptorMismatch). The
  // descriptor's codec is not compared. Ids, revision and generation are
  // checked where records are read back.
  static std::expected<IndexRecordV2, IndexV2ModelError> try_new(IndexId index_id, IndexIdentity identity,
                                                                 ValidatedDynamicIndexDefinition definition,
                                                                 std::uint64_t revision, IndexState state);
  // A record in state building; the identity is the definition's.
  static std::expected<IndexRecordV2, IndexV2ModelError> building(IndexId index_id,
                                                                  ValidatedDynamicIndexDefinition definition,
                                                                  std::uint64_t revision, PhysicalGeneration physical,
                                                                  IndexOperationId operation_id);
  // The next record after `event`; `record` is left unchanged. The table is
  // consulted first (IllegalTransition), then exhaustion (the dropped
  // generation for recreate, then the revision), then try_new again.
  static std::expected<IndexRecordV2, IndexV2ModelError> transition(const IndexRecordV2& record,
                                                                    const IndexStateEvent& event);

  IndexId index_id() const { return index_id_; }
  const IndexIdentity& identity() const { return identity_; }
  const ValidatedDynamicIndexDefinition& definition() const { return definition_; }
  std::uint64_t revision() const { return revision_; }
  const IndexState& state() const { return state_; }

  friend bool operator==(const IndexRecordV2&, const IndexRecordV2&) = default;

 private:
  IndexRecordV2(IndexId index_id, IndexIdentity identity, ValidatedDynamicIndexDefinition definition,
                std::uint64_t revision, IndexState state)
      : index_id_(index_id),
        identity_(std::move(identity)),
        definition_(std::move(definition)),
        revision_(revision),
        state_(std::move(state)) {}

  IndexId index_id_;
  IndexIdentity identity_;
  ValidatedDynamicIndexDefinition definition_;
  std::uint64_t revision_;
  IndexState state_;
};

}  // namespace quarn::db::index_v2::model
