// Keys of the index rows that belong to no data scope: 17 bytes 0xFE, a kind
// byte and a payload, never prefixed with a tenant id. No data key of any
// scope has 0xFE as its 17th byte, so global rows share no prefix with data
// rows.
//
//   kind  row                              payload                                  length
//   1     storage marker                   none                                     18
//   2     logical index id watermark       none                                     18
//   3     vector physical id watermark     none                                     18
//   4     operation pointer                operation id                             34
//   5     upload pointer                   upload intent id                         34
//   6     blob-collection run root         run id                                   34
//   7     reachability mark                run id, pass, u64 attempt, blob hash     75
//   8     blob reachability reference      blob hash, owner kind, owner scope,      60 + key (+16 for
//                                          u32 key length, owner key, u32 slot      a tenant owner)
//   9     blob-collection candidate member run id, blob hash                        66
//
// Pure functions over plain values; safe to call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "db/encoding/v1/error.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/encoding/v1/keys/index_v2_key.h"

namespace quarn::db::encoding::v1 {

// The two reachability passes of a blob-collection run.
enum class BlobGcPass : std::uint8_t { First = 1, Second = 2 };
// The pass of a byte, or an invalid-key error.
std::expected<BlobGcPass, EncodingError> blob_gc_pass_try_from_u8(std::uint8_t byte);

// What keeps a blob, and the scoped record kind its owner key must have.
enum class BlobReferenceOwnerKind : std::uint8_t { UploadIntent = 1, ManifestPage = 2, BuildArtifact = 3 };
std::expected<BlobReferenceOwnerKind, EncodingError> blob_reference_owner_kind_try_from_u8(std::uint8_t byte);
IndexV2RecordKind owner_record_kind(BlobReferenceOwnerKind kind);

// One reason to keep a blob: the owner's complete logical key (as given; it
// parses, so it is canonical) under its scope, and a slot the owner chooses.
class BlobReferenceGlobalKey {
 public:
  static constexpr std::size_t kMaxLength = 1 << 20;

  // The owner key must parse as a scoped key of the kind the owner kind
  // names (the scoped parser's error is returned unchanged), and the whole
  // global key must be at most 1 MiB.
  static std::expected<BlobReferenceGlobalKey, EncodingError> try_new(const BlobHash& blob_hash,
                                                                      BlobReferenceOwnerKind owner_kind,
                                                                      const DataScope& owner_scope,
                                                                      base::ByteView owner_key, std::uint32_t slot);

  const BlobHash& blob_hash() const { return blob_hash_; }
  BlobReferenceOwnerKind owner_kind() const { return owner_kind_; }
  const DataScope& owner_scope() const { return owner_scope_; }
  base::ByteView owner_key() const { return owner_key_; }
  std::uint32_t slot() const { return slot_; }
  std::size_t encoded_len() const { return 60 + owner_scope_.prefix_length() + owner_key_.size(); }

  friend bool operator==(const BlobReferenceGlobalKey&, const BlobReferenceGlobalKey&) = default;

 private:
  BlobReferenceGlobalKey(const BlobHash& blob_hash, BlobReferenceOwnerKind owner_kind, const DataScope& owner_scope,
                         std::vector<std::uint8_t> owner_key, std::uint32_t slot)
      : blob_hash_(blob_hash),
        owner_kind_(owner_kind),
        owner_scope_(owner_scope),
        owner_key_(std::move(owner_key)),
        slot_(slot) {}

  BlobHash blob_hash_;
  BlobReferenceOwnerKind owner_kind_;
  DataScope owner_scope_;
  std::vector<std::uint8_t> owner_key_;
  std::uint32_t slot_;
};

class GlobalIndexV2Key {
 public:
  static constexpr std::size_t kSentinelLength = 17;
  static constexpr std::uint8_t kSentinelByte = 0xFE;

  enum class Kind : std::uint8_t {
    StorageMarker = 1,
    LogicalIndexWatermark = 2,
    VectorPhysicalWatermark = 3,
    OperationPointer = 4,
    UploadPointer = 5,
    BlobGcRunRoot = 6,
    BlobGcReachabilityMark = 7,
    BlobReachabilityReference = 8,
    BlobGcCandidateMember = 9,
  };

  struct StorageMarker {
    friend bool operator==(const StorageMarker&, const StorageMarker&) = default;
  };
  struct LogicalIndexWatermark {
    friend bool operator==(const LogicalIndexWatermark&, const LogicalIndexWatermark&) = default;
  };
  struct VectorPhysicalWatermark {
    friend bool operator==(const VectorPhysicalWatermark&, const VectorPhysicalWatermark&) = default;
  };
  struct OperationPointer {
    index_model::IndexOperationId operation_id;
    friend bool operator==(const OperationPointer&, const OperationPointer&) = default;
  };
  struct UploadPointer {
    index_model::TextUploadIntentId intent_id;
    friend bool operator==(const UploadPointer&, const UploadPointer&) = default;
  };
  struct BlobGcRunRoot {
    index_model::BlobGcRunId run_id;
    friend bool operator==(const BlobGcRunRoot&, const BlobGcRunRoot&) = default;
  };
  struct BlobGcReachabilityMark {
    index_model::BlobGcRunId run_id;
    BlobGcPass pass;
    std::uint64_t scan_attempt;  // never 0
    BlobHash blob_hash;
    friend bool operator==(const BlobGcReachabilityMark&, const BlobGcReachabilityMark&) = default;
  };
  struct BlobReachabilityReference {
    BlobReferenceGlobalKey key;
    friend bool operator==(const BlobReachabilityReference&, const BlobReachabilityReference&) = default;
  };
  struct BlobGcCandidateMember {
    index_model::BlobGcRunId run_id;
    BlobHash blob_hash;
    friend bool operator==(const BlobGcCandidateMember&, const BlobGcCandidateMember&) = default;
  };

  using Variant = std::variant<StorageMarker, LogicalIndexWatermark, VectorPhysicalWatermark, OperationPointer,
                               UploadPointer, BlobGcRunRoot, BlobGcReachabilityMark, BlobReachabilityReference,
                               BlobGcCandidateMember>;

  template <typename K>
  GlobalIndexV2Key(K key) : key_(std::move(key)) {}  // NOLINT

  const Variant& get() const { return key_; }
  Kind kind() const { return static_cast<Kind>(key_.index() + 1); }

  std::size_t encoded_len() const;
  void encode_into(std::vector<std::uint8_t>& out) const;
  // The key, allocated once at its exact length.
  base::Bytes to_bytes() const;
  static std::expected<GlobalIndexV2Key, EncodingError> parse_from_slice(base::ByteView bytes);

  // [sentinel, kind]: every row of one global kind.
  static base::Bytes logical_prefix(Kind kind);
  // [sentinel, 9, run id]: the members of one run.
  static base::Bytes blob_gc_candidate_member_prefix(const index_model::BlobGcRunId& run_id);
  // [sentinel, 7, run id]: every mark of one run.
  static base::Bytes blob_gc_reachability_mark_run_prefix(const index_model::BlobGcRunId& run_id);
  // [sentinel, 7, run id, pass, attempt]: the marks of one pass and attempt.
  static base::Bytes blob_gc_reachability_mark_prefix(const index_model::BlobGcRunId& run_id, BlobGcPass pass,
                                                      std::uint64_t scan_attempt);
  // [sentinel, 8, hash]: every reference that keeps one blob.
  static base::Bytes blob_reachability_reference_prefix(const BlobHash& blob_hash);

  friend bool operator==(const GlobalIndexV2Key&, const GlobalIndexV2Key&) = default;

 private:
  Variant key_;
};

}  // namespace quarn::db::encoding::v1
