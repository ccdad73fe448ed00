// Keys of the dynamic index rows inside one data scope (family byte 0x06).
//
// The logical key is [0x06] [record kind] [payload]; a tenant scope puts its
// 16-byte tenant id in front (see Key). Integers are big-endian, ids and
// hashes are copied byte for byte, a component is a u32 length and its UTF-8
// bytes. Every kind but IndexRecord and Operation starts its payload with the
// index id and the generation, so the rows of one kind of one generation are
// contiguous and `generation_prefix` covers them.
//
//   kind  payload after the two head bytes                         length
//   1     family, element kind, label, property                    12 + components
//   2     operation id                                             18
//   3, 4  id, gen, entity (kind byte + u64)                        27
//   5     id, gen, lane, value, entity id (absent in lane 2)       27/35, or 27 + range value
//   6     id, gen, partition fingerprint                           50
//   7, 9  id, gen, partition fingerprint, u32 page/artifact        54
//   8, 13 id, gen, upload intent id                                34
//   10    id, gen, owner, blob hash, intent id (owner 2 only)      51 or 67
//   12    id, gen, partition fingerprint, entity                   59
//   15    id, gen, vector partition fingerprint                    50
//
// Kinds 11 and 14 name values of global rows only and have no scoped key.
//
// Pure functions over plain values; safe to call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "db/encoding/v1/error.h"
#include "db/encoding/v1/indexes/directions.h"
#include "db/index_v2/model/definitions.h"
#include "db/index_v2/model/identity.h"
#include "db/index_v2/model/ids.h"

namespace quarn::db::encoding::v1 {

namespace index_model = quarn::db::index_v2::model;

// The byte shared by the keys and values of index rows.
enum class IndexV2RecordKind : std::uint8_t {
  IndexRecord = 1,
  Operation = 2,
  BuildDelta = 3,
  AppliedState = 4,
  SecondaryEntry = 5,
  TextManifestRoot = 6,
  TextManifestPage = 7,
  TextUploadIntent = 8,
  TextBuildArtifact = 9,
  BlobGcCandidate = 10,
  BlobGcState = 11,
  TextEntityState = 12,
  ActiveMutationCommitProof = 13,
  BlobReachabilityReference = 14,
  VectorPartitionMapping = 15,
};
// "IndexRecord", "Operation", ...
std::string_view display_name(IndexV2RecordKind kind);

// A 32-byte partition fingerprint and the SHA-256 content address of a text
// blob; both copied without interpretation.
using PartitionFingerprint = std::array<std::uint8_t, 32>;
using BlobHash = std::array<std::uint8_t, 32>;

// A node or an edge.
struct IndexEntity {
  index_model::IndexElementKind kind;
  std::uint64_t id;

  static constexpr std::size_t kLength = 9;
  friend bool operator==(const IndexEntity&, const IndexEntity&) = default;
};

// Who owns a blob-collection candidate: the generation's own cleanup (1) or
// one upload intent (2).
class BlobGcCandidateOwner {
 public:
  enum class Kind : std::uint8_t { Generation = 1, UploadIntent = 2 };

  static BlobGcCandidateOwner generation() { return BlobGcCandidateOwner(std::nullopt); }
  static BlobGcCandidateOwner upload_intent(index_model::TextUploadIntentId id) {
    return BlobGcCandidateOwner(id);
  }

  Kind kind() const { return intent_ ? Kind::UploadIntent : Kind::Generation; }
  // UploadIntent only.
  const std::optional<index_model::TextUploadIntentId>& upload_intent_id() const { return intent_; }

  friend bool operator==(const BlobGcCandidateOwner&, const BlobGcCandidateOwner&) = default;

 private:
  explicit BlobGcCandidateOwner(std::optional<index_model::TextUploadIntentId> intent) : intent_(intent) {}
  std::optional<index_model::TextUploadIntentId> intent_;
};

// The lane of a secondary entry: which kind of secondary index it serves.
enum class SecondaryLane : std::uint8_t {
  NodeEquality = 1,
  NodeUniqueEquality = 2,
  NodeRangeAscending = 3,
  NodeRangeDescending = 4,
  EdgeEquality = 5,
  EdgeRangeAscending = 6,
  EdgeRangeDescending = 7,
};
std::optional<SecondaryLane> secondary_lane_from_u8(std::uint8_t byte);
// The lane of a secondary definition's entries.
SecondaryLane secondary_lane_of(const index_model::ValidatedSecondaryIndexDefinition& definition);
bool is_range_lane(SecondaryLane lane);
// Range lanes only: the direction of their values.
RangeIndexDirection range_lane_direction(SecondaryLane lane);
// Every lane but the unique one names the entity after its value.
inline bool lane_has_entity(SecondaryLane lane) { return lane != SecondaryLane::NodeUniqueEquality; }

// The value part of a secondary entry key.
class CanonicalSecondaryValue {
 public:
  using EqualityBytes = std::array<std::uint8_t, 8>;

  static CanonicalSecondaryValue equality(const EqualityBytes& bytes) {
    return CanonicalSecondaryValue(true, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  // The order-preserving form of `raw` for `direction`: the value part of a
  // node range index key.
  static CanonicalSecondaryValue range(RangeIndexDirection direction, base::ByteView raw);
  // Stored range bytes, taken as they are (the parser checks them).
  static CanonicalSecondaryValue range_from_stored(base::ByteView stored) {
    return CanonicalSecondaryValue(false, std::vector<std::uint8_t>(stored.begin(), stored.end()));
  }

  bool is_equality() const { return equality_; }
  // The bytes written into the key: 8 for Equality, the ordered form for Range.
  base::ByteView bytes() const { return bytes_; }
  // The raw value bytes of a Range value; an invalid-key error for Equality,
  // the range decoder's own error for bytes that do not decode.
  std::expected<std::string, EncodingError> decode_range(RangeIndexDirection direction) const;

  friend bool operator==(const CanonicalSecondaryValue&, const CanonicalSecondaryValue&) = default;

 private:
  CanonicalSecondaryValue(bool equality, std::vector<std::uint8_t> bytes)
      : equality_(equality), bytes_(std::move(bytes)) {}
  bool equality_;
  std::vector<std::uint8_t> bytes_;
};

// The validated key of one secondary entry: its value form matches its lane,
// it names an entity exactly when the lane is not the unique one, a range
// value decodes, and its logical key is at most 1 MiB.
class SecondaryEntryKey {
 public:
  static constexpr std::size_t kMaxLogicalLength = 1 << 20;

  static std::expected<SecondaryEntryKey, EncodingError> try_new(index_model::IndexId index_id,
                                                                 index_model::IndexGenerationId generation,
                                                                 SecondaryLane lane, CanonicalSecondaryValue value,
                                                                 std::optional<std::uint64_t> entity_id);

  index_model::IndexId index_id() const { return index_id_; }
  index_model::IndexGenerationId generation() const { return generation_; }
  SecondaryLane lane() const { return lane_; }
  const CanonicalSecondaryValue& value() const { return value_; }
  const std::optional<std::uint64_t>& entity_id() const { return entity_id_; }
  std::size_t encoded_len() const { return 19 + value_.bytes().size() + (entity_id_ ? 8 : 0); }

  friend bool operator==(const SecondaryEntryKey&, const SecondaryEntryKey&) = default;

 private:
  SecondaryEntryKey(index_model::IndexId index_id, index_model::IndexGenerationId generation, SecondaryLane lane,
                    CanonicalSecondaryValue value, std::optional<std::uint64_t> entity_id)
      : index_id_(index_id),
        generation_(generation),
        lane_(lane),
        value_(std::move(value)),
        entity_id_(entity_id) {}

  index_model::IndexId index_id_;
  index_model::IndexGenerationId generation_;
  SecondaryLane lane_;
  CanonicalSecondaryValue value_;
  std::optional<std::uint64_t> entity_id_;
};

struct TextBuildArtifactKey {
  index_model::IndexId index_id;
  index_model::IndexGenerationId generation;
  PartitionFingerprint partition;
  std::uint32_t artifact;
  friend bool operator==(const TextBuildArtifactKey&, const TextBuildArtifactKey&) = default;
};

// The parser's cursor over the bytes not yet read. A field that does not fit
// fails with BufferTooShort { field width, bytes left } and reads nothing.
class KeyDecoder {
 public:
  explicit KeyDecoder(base::ByteView bytes) : rest_(bytes) {}

  std::size_t remaining() const { return rest_.size(); }
  std::expected<base::ByteView, EncodingError> take(std::size_t n);
  std::expected<std::uint8_t, EncodingError> take_u8();
  std::expected<std::uint32_t, EncodingError> take_u32();
  std::expected<std::uint64_t, EncodingError> take_u64();
  template <std::size_t N>
  std::expected<std::array<std::uint8_t, N>, EncodingError> take_array() {
    auto bytes = take(N);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    std::array<std::uint8_t, N> out;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
  }
  // A u64 that must not be 0; `field` names it in the error.
  std::expected<std::uint64_t, EncodingError> take_non_zero_u64(std::string_view field);
  // 16 UUID bytes that must not be all zero; `field` names them in the error.
  std::expected<base::Uuid, EncodingError> take_uuid(std::string_view field);
  // A u32 length and that many bytes of UTF-8 text, 1 to 65535 of them;
  // `name` is "label" or "property".
  std::expected<index_model::IndexComponent, EncodingError> take_component(std::string_view name);
  // Fails with "V2 key has {} trailing bytes" unless every byte was read.
  std::expected<void, EncodingError> finish() const;

 private:
  base::ByteView rest_;
};

// A model rule broken by stored bytes, as the invalid-key error.
EncodingError invalid_key_from(const index_model::IndexV2ModelError& error);

// The typed key of one scoped index row.
class IndexV2Key {
 public:
  static constexpr std::uint8_t kFamily = 0x06;

  struct IndexRecord {
    index_model::IndexIdentity identity;
    friend bool operator==(const IndexRecord&, const IndexRecord&) = default;
  };
  struct Operation {
    index_model::IndexOperationId operation_id;
    friend bool operator==(const Operation&, const Operation&) = default;
  };
  struct BuildDelta {
    index_model::IndexId index_id;
    index_model::IndexGenerationId generation;
    IndexEntity entity;
    friend bool operator==(const BuildDelta&, const BuildDelta&) = default;
  };
  struct AppliedState {
    index_model::IndexId index_id;
    index_model::IndexGenerationId generation;
    IndexEntity entity;
    friend bool operator==(const AppliedState&, const AppliedState&) = default;
  };
  struct SecondaryEntry {
    SecondaryEntryKey key;
    friend bool operator==(const SecondaryEntry&, const SecondaryEntry&) = default;
  };
  struct TextManifestRoot {
    index_model::IndexId index_id;
    index_model::IndexGenerationId generation;
    PartitionFingerprint partition;
    friend bool operator==(const TextManifestRoot&, const TextManifestRoot&) = default;
  };
  struct TextManifestPage {
    index_model::IndexId index_id;
    index_model::IndexGenerationId generation;
    PartitionFingerprint partition;
    std::uint32_t page;
    friend bool operator==(const TextManifestPage&, const TextManifestPage&) = default;
  };
  struct TextUploadIntent {
    index_model::IndexId index_id;
    index_model::IndexGenerationId generation;
    index_model::TextUploadIntentId intent_id;
    friend bool operator==(const TextUploadIntent&, const TextUploadIntent&) = default;
  };
  struct TextBuildArtifact {
    TextBuildArtifactKey key;
    friend bool operator==(const TextBuildArtifact&, const TextBuildArtifact&) = default;
  };
  struct BlobGcCandidate {
    index_model::IndexId index_id;
    index_model::IndexGenerationId generation;
    BlobGcCandidateOwner owner;
    BlobHash blob_hash;
    friend bool operator==(const BlobGcCandidate&, const BlobGcCandidate&) = default;
  };
  struct TextEntityState {
    index_model::IndexId index_id;
    index_model::IndexGenerationId generation;
    PartitionFingerprint partition;
    IndexEntity entity;
    friend bool operator==(const TextEntityState&, const TextEntityState&) = default;
  };
  struct ActiveMutationCommitProof {
    index_model::IndexId index_id;
    index_model::IndexGenerationId generation;
    index_model::TextUploadIntentId intent_id;
    friend bool operator==(const ActiveMutationCommitProof&, const ActiveMutationCommitProof&) = default;
  };
  struct VectorPartitionMapping {
    index_model::IndexId index_id;
    index_model::IndexGenerationId generation;
    PartitionFingerprint partition;
    friend bool operator==(const VectorPartitionMapping&, const VectorPartitionMapping&) = default;
  };

  using Variant = std::variant<IndexRecord, Operation, BuildDelta, AppliedState, SecondaryEntry, TextManifestRoot,
                               TextManifestPage, TextUploadIntent, TextBuildArtifact, BlobGcCandidate,
                               TextEntityState, ActiveMutationCommitProof, VectorPartitionMapping>;

  template <typename K>
  IndexV2Key(K key) : key_(std::move(key)) {}  // NOLINT

  const Variant& get() const { return key_; }
  IndexV2RecordKind kind() const;

  // The exact number of bytes encode_into appends.
  std::size_t encoded_len() const;
  void encode_into(std::vector<std::uint8_t>& out) const;
  // The logical key, allocated once.
  base::Bytes to_bytes() const;
  // Parses a whole logical key, starting at the family byte.
  static std::expected<IndexV2Key, EncodingError> parse_from_slice(base::ByteView bytes);

  // [0x06, kind]: every row of one kind in a scope.
  static base::Bytes logical_prefix(IndexV2RecordKind kind);
  // [0x06, kind, index id, generation]: every row of one kind of one generation.
  static base::Bytes generation_prefix(IndexV2RecordKind kind, index_model::IndexId index_id,
                                       index_model::IndexGenerationId generation);
  // [0x06, 0x05, index id, generation, lane]: the entries of one lane.
  static base::Bytes secondary_lane_prefix(index_model::IndexId index_id, index_model::IndexGenerationId generation,
                                           SecondaryLane lane);
  // [0x06, 0x0A, index id, generation, 0x01]: the generation-owned
  // blob-collection candidates of one generation.
  static base::Bytes generation_cleanup_candidate_prefix(index_model::IndexId index_id,
                                                         index_model::IndexGenerationId generation);

  friend bool operator==(const IndexV2Key&, const IndexV2Key&) = default;

 private:
  Variant key_;
};

}  // namespace quarn::db::encoding::v1
