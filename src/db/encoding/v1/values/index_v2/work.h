// The values of the work rows of index builds, text manifests and blob
// collection: one codec for every kind.
//
// Every value is 0x01, the record kind byte, then the kind's fields:
//   3  build delta        index id, generation, element kind, element id
//   4  applied state      index id, generation, element, family tag
//                         (1 secondary + option of a canonical secondary
//                         value; 2 vector + option of a partition; 3 text +
//                         option of a partition and a logical version)
//   5  secondary entry    index id, generation, lane byte, element id
//   6  manifest root      index id, generation, partition, revision u64,
//                         page count u32, split count u64
//   7  manifest page      index id, generation, partition, page u32, entry
//                         count u32 (<= 65,535), that many split references
//   8  upload intent      intent id, revision, index id, identity,
//                         generation, partition, blob, permit id, owner
//                         (1 build operation, 2 active request), attachment
//                         (1 manifest split, 2 build artifact split), phase
//                         (1 to 5; 3 with its destination, 4 with its
//                         reclaim assignment), attempt u32, work state
//                         (1 queued, 2 claimed, 3 blocked)
//   9  build artifact     index id, generation, partition, artifact u32,
//                         split reference, upload intent id
//   10 GC candidate       owner tag (1 operation id, 2 upload intent id),
//                         index id, generation, blob (hash 32, size u64)
//   11 GC state           entry tag: 1 run root, 2 reachability mark,
//                         3 candidate member
//   12 text entity state  index id, generation, partition, element, logical
//                         version u64, live bool
//   13 commit proof       intent id, index id, generation, partition, writer
//                         epoch, mutation id, index revision u64, logical
//                         version u64, page u32, slot u32, split reference
//   14 reachability ref   blob, owner kind, owner scope, owner key, slot u32
//   15 vector mapping     index id, generation, partition (tenant value
//                         only), vector physical index id
//
// A decoded value has passed its model's constructor. Pure functions, safe
// from any thread.
#pragma once

#include <cstdint>
#include <variant>

#include "base/bytes.h"
#include "db/encoding/v1/values/index_v2/codec.h"
#include "db/index_v2/work/manifest.h"
#include "db/index_v2/work/upload_intent.h"
#include "db/index_v2/work/values.h"

namespace quarn::db::encoding::v1::values::index_v2 {

class IndexV2WorkValue {
 public:
  struct BuildDelta {
    index_model::IndexId index_id;
    index_model::IndexGenerationId generation;
    index_model::IndexElementKind element_kind;
    std::uint64_t element_id;
    friend bool operator==(const BuildDelta&, const BuildDelta&) = default;
  };
  struct SecondaryEntry {
    index_model::IndexId index_id;
    index_model::IndexGenerationId generation;
    SecondaryLane lane;
    std::uint64_t element_id;
    friend bool operator==(const SecondaryEntry&, const SecondaryEntry&) = default;
  };
  struct TextEntityState {
    index_model::IndexId index_id;
    index_model::IndexGenerationId generation;
    index_work::TextPartition partition;
    index_model::IndexElementKind element_kind;
    std::uint64_t element_id;
    index_model::TextLogicalVersion logical_version;
    bool live;
    friend bool operator==(const TextEntityState&, const TextEntityState&) = default;
  };
  struct ActiveMutationCommitProof {
    index_model::TextUploadIntentId intent_id;
    index_model::IndexId index_id;
    index_model::IndexGenerationId generation;
    index_work::TextPartition partition;
    base::Uuid writer_epoch;
    base::Uuid mutation_id;
    std::uint64_t index_revision;  // never 0
    index_model::TextLogicalVersion logical_version;
    index_work::ManifestSplitLocation location;
    index_work::SplitRef split;
    friend bool operator==(const ActiveMutationCommitProof&, const ActiveMutationCommitProof&) = default;
  };
  struct VectorPartitionMapping {
    index_model::IndexId index_id;
    index_model::IndexGenerationId generation;
    index_work::VectorTenantPartition partition;
    index_model::VectorPhysicalIndexId physical_index_id;
    friend bool operator==(const VectorPartitionMapping&, const VectorPartitionMapping&) = default;
  };

  using Variant = std::variant<BuildDelta, index_work::AppliedEntityStateValue, SecondaryEntry,
                               index_work::TextManifestRootValue, index_work::TextManifestPageValue,
                               index_work::TextUploadIntentValue, index_work::TextBuildArtifactValue, index_work::BlobGcCandidateValue,
                               index_work::BlobGcEntryValue, TextEntityState, ActiveMutationCommitProof,
                               index_work::BlobReachabilityReferenceValue, VectorPartitionMapping>;

  template <class V>
    requires(!std::is_same_v<std::remove_cvref_t<V>, IndexV2WorkValue> && std::is_constructible_v<Variant, V>)
  IndexV2WorkValue(V value) : value_(std::move(value)) {}  // NOLINT

  const Variant& variant() const { return value_; }
  // The record kind byte the value is stored with.
  IndexV2RecordKind kind() const;

  friend bool operator==(const IndexV2WorkValue&, const IndexV2WorkValue&) = default;

 private:
  Variant value_;
};

// REQUIRES: a manifest page of at most 65,535 splits ("bounded manifest page
// fits u32").
base::Bytes encode_work_value(const IndexV2WorkValue& value);
// Any work kind; the caller checks the kind and the key it read it under.
Decoded<IndexV2WorkValue> decode_work_value(base::ByteView bytes);

}  // namespace quarn::db::encoding::v1::values::index_v2
