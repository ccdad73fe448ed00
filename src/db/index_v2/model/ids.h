// The identifier types of the index catalog: each a distinct type wrapping
// one unsigned 64-bit value or one UUID, with a tuple debug form named after
// the type (IndexId(7), IndexOperationId(67e55044-10b1-426f-9247-bb680e5fe0c8)).
//
// The rules against 0 and the nil UUID are checked where values are read
// back from storage, with the ZeroValue and NilUuid model errors.
//
// Thread-safety: plain values; new_v4 may be called from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/uuid.h"

namespace quarn::db::index_v2::model {

namespace detail {
// A version-4 UUID from the operating system's random source.
base::Uuid random_v4_uuid();
}  // namespace detail

template <class Tag>
class NumericId {
 public:
  constexpr explicit NumericId(std::uint64_t value) : value_(value) {}
  constexpr std::uint64_t value() const { return value_; }
  std::string debug() const { return std::string(Tag::kName) + "(" + std::to_string(value_) + ")"; }
  friend constexpr auto operator<=>(NumericId, NumericId) = default;

 private:
  std::uint64_t value_;
};

template <class Tag>
class UuidId {
 public:
  constexpr explicit UuidId(const base::Uuid& value) : value_(value) {}
  // A fresh random version-4 id, without a collision check.
  static UuidId new_v4() requires Tag::kDrawnAtRandom { return UuidId(detail::random_v4_uuid()); }
  constexpr const base::Uuid& value() const { return value_; }
  std::string debug() const { return std::string(Tag::kName) + "(" + value_.to_string() + ")"; }
  friend constexpr auto operator<=>(const UuidId&, const UuidId&) = default;

 private:
  base::Uuid value_;
};

namespace tags {
struct IndexId {
  static constexpr std::string_view kName = "IndexId";
};
struct IndexGenerationId {
  static constexpr std::string_view kName = "IndexGenerationId";
};
struct IndexOperationId {
  static constexpr std::string_view kName = "IndexOperationId";
};
struct VectorPhysicalIndexId {
  static constexpr std::string_view kName = "VectorPhysicalIndexId";
};
struct BlobPublicationPermitId {
  static constexpr std::string_view kName = "BlobPublicationPermitId";
  static constexpr bool kDrawnAtRandom = true;
};
struct TextUploadIntentId {
  static constexpr std::string_view kName = "TextUploadIntentId";
};
struct BlobGcRunId {
  static constexpr std::string_view kName = "BlobGcRunId";
};
struct BlobGcRunRevision {
  static constexpr std::string_view kName = "BlobGcRunRevision";
};
struct TextManifestRevision {
  static constexpr std::string_view kName = "TextManifestRevision";
};
struct TextLogicalVersion {
  static constexpr std::string_view kName = "TextLogicalVersion";
};
}  // namespace tags

// Never 0; allocated from the logical index watermark.
using IndexId = NumericId<tags::IndexId>;
// Never 0; a recreated index takes the old generation plus one.
using IndexGenerationId = NumericId<tags::IndexGenerationId>;
// Never nil; drawn at random as a version-4 UUID.
using IndexOperationId = UuidId<tags::IndexOperationId>;
// Never 0; names one physical vector index.
using VectorPhysicalIndexId = NumericId<tags::VectorPhysicalIndexId>;
// Names the permits of the blob publication coordinator.
using BlobPublicationPermitId = UuidId<tags::BlobPublicationPermitId>;
// Never nil; names one text upload intent.
using TextUploadIntentId = UuidId<tags::TextUploadIntentId>;
// Never nil; names one blob-collection run.
using BlobGcRunId = UuidId<tags::BlobGcRunId>;
// Never 0; revision of the root row of a blob-collection run.
using BlobGcRunRevision = NumericId<tags::BlobGcRunRevision>;
// Never 0; revision of the root row of a text manifest.
using TextManifestRevision = NumericId<tags::TextManifestRevision>;
// Never 0; version of one element's document in a text index generation.
using TextLogicalVersion = NumericId<tags::TextLogicalVersion>;

}  // namespace quarn::db::index_v2::model
