// The values of index record rows and of the five global metadata rows.
//
// Index record (kind 1), fields in order:
//   index id u64 | identity | definition tag (1 secondary, 2 vector, 3 text)
//   and body | revision u64 | state tag (1 building, 2 active, 3 aborting,
//   4 dropping, 5 dropped) | physical generation, or the dropped generation
//   u64 | operation id (16 bytes)
//
//   secondary body: variant (1 node equality, 2 node range, 3 edge equality,
//     4 edge range), label, property, then `unique` (node equality) or the
//     range direction (range variants)
//   vector body: element kind, label, property, option of tenant property,
//     dimension u32, metric, codec (1), m, m0, ef_construction u32, ml f32,
//     simhash_threshold u32, sampling_ratio f32, adaptive_enabled bool,
//     adaptive_failure_probability f32
//   text body: element kind, label, property, option of tenant property,
//     analyzer (1 Standard, 2 StandardStemEn, 3 WhitespaceLowercase),
//     positions_enabled bool
//
// Secondary labels and properties are checked as components while read;
// vector and text bodies are read whole and then checked by their
// definition's constructor, so a doubly broken body reports the first
// failure in that order. A decoded record has passed IndexRecordV2::try_new.
//
// Global metadata values, kind byte = the global key's kind:
//   1 storage marker      version u16 (non-zero)                 4 bytes
//   2 logical watermark   index id u64 (non-zero)                10 bytes
//   3 vector watermark    vector physical index id u64           10 bytes
//   4 operation pointer   scope, index id, generation, revision  27 / 43
//   5 upload pointer      scope, index id, generation, revision  27 / 43
//
// Pure functions over plain values; safe to call from any thread.
#pragma once

#include <cstdint>
#include <variant>

#include "base/bytes.h"
#include "db/encoding/v1/error.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/encoding/v1/values/index_v2/codec.h"
#include "db/index_v2/model/ids.h"
#include "db/index_v2/model/record.h"

namespace quarn::db::encoding::v1::values::index_v2 {

base::Bytes encode_index_record(const index_model::IndexRecordV2& record);
Decoded<index_model::IndexRecordV2> decode_index_record(base::ByteView bytes);
// The state tag, its body and the operation id, from a decoder positioned at
// the state tag.
Decoded<index_model::IndexState> take_index_state(ValueDecoder& decoder);

// The value of one global metadata row.
class IndexV2MetadataValue {
 public:
  // The index storage format version; never 0.
  struct StorageMarker {
    std::uint16_t version;
    friend bool operator==(const StorageMarker&, const StorageMarker&) = default;
  };
  struct LogicalIndexWatermark {
    index_model::IndexId index_id;
    friend bool operator==(const LogicalIndexWatermark&, const LogicalIndexWatermark&) = default;
  };
  struct VectorPhysicalWatermark {
    index_model::VectorPhysicalIndexId physical_index_id;
    friend bool operator==(const VectorPhysicalWatermark&, const VectorPhysicalWatermark&) = default;
  };
  // Locates, with the operation id of its key, one scoped operation record.
  struct OperationPointer {
    DataScope scope;
    index_model::IndexId index_id;
    index_model::IndexGenerationId generation;
    std::uint64_t operation_revision;  // never 0
    friend bool operator==(const OperationPointer&, const OperationPointer&) = default;
  };
  // Locates, with the upload intent id of its key, one text upload intent.
  struct UploadPointer {
    DataScope scope;
    index_model::IndexId index_id;
    index_model::IndexGenerationId generation;
    std::uint64_t intent_revision;  // never 0
    friend bool operator==(const UploadPointer&, const UploadPointer&) = default;
  };
  using Variant =
      std::variant<StorageMarker, LogicalIndexWatermark, VectorPhysicalWatermark, OperationPointer, UploadPointer>;

  template <class V>
  IndexV2MetadataValue(V value) : value_(std::move(value)) {}  // NOLINT

  const Variant& variant() const { return value_; }
  // The kind byte, 1 to 5: the kind of the global key the value is kept under.
  std::uint8_t kind() const { return static_cast<std::uint8_t>(value_.index() + 1); }

  friend bool operator==(const IndexV2MetadataValue&, const IndexV2MetadataValue&) = default;

 private:
  Variant value_;
};

base::Bytes encode_metadata_value(const IndexV2MetadataValue& value);
// Any of the five kinds; the caller checks that it is the one its key stores.
Decoded<IndexV2MetadataValue> decode_metadata_value(base::ByteView bytes);

}  // namespace quarn::db::encoding::v1::values::index_v2
