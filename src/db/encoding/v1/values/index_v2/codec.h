// The byte form shared by every value of an index row, and the codec of the
// fields that more than one kind of value uses.
//
// A value is a version byte (always 1), a kind byte, then its fields with no
// padding, length or checksum; nothing may follow the last field.
//
//   form          bytes
//   u8/u16/u32/u64  1/2/4/8, big-endian
//   f32           the single-precision bits, big-endian; finite on read
//   bool          0 or 1
//   option        tag 0 (absent) or 1 followed by the value
//   byte string   u32 length, then the bytes; each field has a maximum
//   string        a byte string of at most 65,535 bytes of UTF-8
//   16-byte id    the UUID bytes; never nil where the field says so
//
// Stored enumerations count from 1; the runtime enumerations they stand for
// count from 0, and the conversion happens only in the field functions here.
//
// Decoding is all or nothing: a field that does not fit fails with
// BufferTooShort { the width the field needed, the bytes left } and reads
// nothing; an unknown byte fails as "unknown V2 {name} discriminant 0x..";
// model rules fail with the model's own message as a Custom error. No length
// from the bytes is acted on before it has been compared with the field's
// maximum and with the bytes left. Encoders never fail on values the model
// built; a length past u32 or a non-finite float is a program fault.
//
// Thread-safety: encoder and decoder are plain values owned by one call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ast/enums.h"
#include "base/bytes.h"
#include "base/try.h"
#include "base/uuid.h"
#include "db/encoding/v1/error.h"
#include "db/encoding/v1/keys/data_scope.h"
#include "db/encoding/v1/keys/global_index_v2_key.h"
#include "db/encoding/v1/keys/index_v2_key.h"
#include "db/index_v2/model/error.h"
#include "db/index_v2/model/identity.h"
#include "db/index_v2/model/ids.h"
#include "db/index_v2/model/record.h"
#include "db/index_v2/operation/error.h"
#include "db/index_v2/operation/kinds.h"
#include "db/index_v2/operation/progress.h"
#include "db/index_v2/operation/record.h"
#include "db/index_v2/work/error.h"
#include "db/index_v2/work/partition.h"

namespace quarn::db::encoding::v1::values::index_v2 {

// The version byte every value starts with.
inline constexpr std::uint8_t kValueVersion = 1;

// Byte-string maxima.
inline constexpr std::uint32_t kMaxStringLength = 65535;
inline constexpr std::uint32_t kMaxCursorLength = 1048576;
inline constexpr std::uint32_t kMaxUploadDestinationLength = 1048576;
inline constexpr std::uint32_t kMaxTenantValueLength = 16777216;
inline constexpr std::uint32_t kMaxRangeValueLength = 16777216;

template <class T>
using Decoded = std::expected<T, EncodingError>;

// "unknown V2 {name} discriminant {byte:#04x}" as a Custom error.
EncodingError unknown_discriminant(std::string_view name, std::uint8_t byte);
// A model rule broken by stored bytes: Custom carrying the model's text.
EncodingError model_error(const index_model::IndexV2ModelError& error);
// "noncanonical V2 option tag {:#04x}".
EncodingError noncanonical_option_tag(std::uint8_t tag);

// An append-only buffer that one value is written into.
class ValueEncoder {
 public:
  // Starts a value with the version byte and `kind`.
  explicit ValueEncoder(std::uint8_t kind);

  // Room for `n` more bytes, for a writer that knows its size ahead.
  void reserve(std::size_t n) { out_.reserve(out_.size() + n); }

  void put_u8(std::uint8_t value) { out_.push_back(value); }
  void put_u16(std::uint16_t value);
  void put_u32(std::uint32_t value);
  void put_u64(std::uint64_t value);
  // REQUIRES: `value` is finite ("validated V2 float must be finite").
  void put_f32(float value);
  void put_bool(bool value) { put_u8(value ? 1 : 0); }
  // Fixed-width bytes (ids, hashes) with no length in front.
  void put_raw(base::ByteView bytes);
  // A u32 length, then the bytes. REQUIRES: the length fits 32 bits
  // ("bounded V2 field fits u32").
  void put_bytes(base::ByteView bytes);
  void put_string(std::string_view text) { put_bytes(base::as_bytes(text)); }

  base::Bytes finish() && { return base::Bytes(std::move(out_)); }

 private:
  std::vector<std::uint8_t> out_;
};

// Tag 0, or tag 1 followed by what `writer(encoder, value)` appends.
template <class T, class Writer>
void put_option(ValueEncoder& encoder, const std::optional<T>& value, Writer&& writer) {
  if (!value) {
    encoder.put_u8(0);
    return;
  }
  encoder.put_u8(1);
  writer(encoder, *value);
}

// A cursor over the bytes of one value not yet read.
class ValueDecoder {
 public:
  explicit ValueDecoder(base::ByteView bytes) : rest_(bytes) {}

  std::size_t remaining() const { return rest_.size(); }

  // The two header bytes: fails as BufferTooShort { 2, length } on a value
  // shorter than the header and with "unsupported V2 value version {:#04x}"
  // on another version; returns the kind byte, which the caller checks.
  Decoded<std::uint8_t> take_header();

  // Exactly `n` bytes, borrowed from the input.
  Decoded<base::ByteView> take_raw(std::size_t n);
  Decoded<std::uint8_t> take_u8();
  Decoded<std::uint16_t> take_u16();
  Decoded<std::uint32_t> take_u32();
  Decoded<std::uint64_t> take_u64();
  // Refuses infinities and NaNs by their bits ("V2 float must be finite");
  // negative zero and subnormals come back bit for bit.
  Decoded<float> take_f32();
  // 0 or 1, else "noncanonical V2 boolean {:#04x}".
  Decoded<bool> take_bool();
  Decoded<std::array<std::uint8_t, 16>> take_16();
  Decoded<std::array<std::uint8_t, 32>> take_32();
  // A u32 length of at most `maximum` ("V2 field length {} exceeds maximum
  // {}"), then that many bytes, borrowed from the input.
  Decoded<base::ByteView> take_bytes(std::uint32_t maximum);
  // A byte string of at most kMaxStringLength bytes of valid UTF-8.
  Decoded<std::string> take_string();
  // The tag, then for tag 1 `reader(decoder)`; another tag fails with
  // "noncanonical V2 option tag {:#04x}".
  template <class Reader>
  auto take_option(Reader&& reader)
      -> Decoded<std::optional<typename std::invoke_result_t<Reader, ValueDecoder&>::value_type>>;
  // Fails with "V2 value has {} trailing bytes" unless every byte was read.
  std::expected<void, EncodingError> finish() const;

  // A u64 that must not be 0 ("{field} must be non-zero").
  Decoded<std::uint64_t> take_non_zero_u64(std::string_view field);
  // 16 bytes that must not be the nil UUID ("{field} must be a non-nil UUID").
  Decoded<base::Uuid> take_non_nil_uuid(std::string_view field);

 private:
  base::ByteView rest_;
};

template <class Reader>
auto ValueDecoder::take_option(Reader&& reader)
    -> Decoded<std::optional<typename std::invoke_result_t<Reader, ValueDecoder&>::value_type>> {
  using T = typename std::invoke_result_t<Reader, ValueDecoder&>::value_type;
  const std::uint8_t tag = QUARN_TRY(take_u8());
  if (tag == 0) return std::optional<T>();
  if (tag != 1) return std::unexpected(noncanonical_option_tag(tag));
  T value = QUARN_TRY(reader(*this));
  return std::optional<T>(std::move(value));
}

// ---- Shared fields. Each take_ reads one field with its rules; each put_
// appends the same layout.

void put_scope(ValueEncoder& encoder, const DataScope& scope);
Decoded<DataScope> take_scope(ValueDecoder& decoder);

void put_identity(ValueEncoder& encoder, const index_model::IndexIdentity& identity);
Decoded<index_model::IndexIdentity> take_identity(ValueDecoder& decoder);

// A string that must not be empty; `name` names it in the error.
Decoded<index_model::IndexComponent> take_component(ValueDecoder& decoder, std::string_view name);

void put_element_kind(ValueEncoder& encoder, index_model::IndexElementKind kind);
Decoded<index_model::IndexElementKind> take_element_kind(ValueDecoder& decoder);

Decoded<index_model::IndexId> take_index_id(ValueDecoder& decoder);
Decoded<index_model::IndexGenerationId> take_generation(ValueDecoder& decoder);
Decoded<index_model::VectorPhysicalIndexId> take_vector_physical_index_id(ValueDecoder& decoder);
Decoded<std::uint64_t> take_revision(ValueDecoder& decoder);
Decoded<std::uint64_t> take_operation_revision(ValueDecoder& decoder);
void put_operation_id(ValueEncoder& encoder, const index_model::IndexOperationId& id);
Decoded<index_model::IndexOperationId> take_operation_id(ValueDecoder& decoder);
Decoded<index_model::TextUploadIntentId> take_intent_id(ValueDecoder& decoder);
void put_intent_revision(ValueEncoder& encoder, std::uint64_t revision);
Decoded<std::uint64_t> take_intent_revision(ValueDecoder& decoder);
Decoded<index_model::TextLogicalVersion> take_logical_version(ValueDecoder& decoder);
Decoded<index_model::TextManifestRevision> take_manifest_revision(ValueDecoder& decoder);
Decoded<index_model::BlobGcRunId> take_run_id(ValueDecoder& decoder);
Decoded<base::Uuid> take_mutation_id(ValueDecoder& decoder);
Decoded<base::Uuid> take_writer_epoch(ValueDecoder& decoder);
Decoded<index_model::BlobPublicationPermitId> take_publication_permit(ValueDecoder& decoder);

// 1 ascending, 2 descending.
void put_range_direction(ValueEncoder& encoder, ast::RangeIndexDirection direction);
Decoded<ast::RangeIndexDirection> take_range_direction(ValueDecoder& decoder);

// 1 to 7; an unknown lane is InvalidKey "unknown V2 secondary lane {:#04x}".
void put_secondary_lane(ValueEncoder& encoder, SecondaryLane lane);
Decoded<SecondaryLane> take_secondary_lane(ValueDecoder& decoder);

// 1 cosine, 2 euclidean, 3 manhattan.
void put_metric(ValueEncoder& encoder, ast::VectorDistanceMetric metric);
Decoded<ast::VectorDistanceMetric> take_metric(ValueDecoder& decoder);

// Dimension u32, metric, codec (1), score semantic (1 to 3) and cosine norm
// policy (0 or 1, a byte of its own): 8 bytes. On read the dimension must be
// non-zero and the metric, score semantic and policy one of the three legal
// combinations.
void put_vector_descriptor(ValueEncoder& encoder, const index_model::VectorPhysicalDescriptor& descriptor);
Decoded<index_model::VectorPhysicalDescriptor> take_vector_descriptor(ValueDecoder& decoder);

// Tag (1 secondary, 2 vector, 3 text) and generation; a vector generation
// adds a layout byte (1 with a physical index id, 2 without) and the
// descriptor.
void put_physical_generation(ValueEncoder& encoder, const index_model::PhysicalGeneration& physical);
Decoded<index_model::PhysicalGeneration> take_physical_generation(ValueDecoder& decoder);

// Form 1 with its 8 equality bytes, or form 2 with a byte string of at most
// kMaxRangeValueLength bytes.
void put_canonical_secondary_value(ValueEncoder& encoder, const CanonicalSecondaryValue& value);
Decoded<CanonicalSecondaryValue> take_canonical_secondary_value(ValueDecoder& decoder);

// ---- Composite fields of operation and work values.

namespace index_op = ::quarn::db::index_v2::operation;
namespace index_work = ::quarn::db::index_v2::work;

// The rules of the operation and work models, as Custom carrying their text.
EncodingError operation_model_error(const index_op::IndexOperationModelError& error);
EncodingError work_model_error(const index_work::IndexWorkModelError& error);

// A model value, or the model's refusal as a Custom error.
template <class T>
Decoded<T> from_operation_model(std::expected<T, index_op::IndexOperationModelError> value) {
  if (!value) return std::unexpected(operation_model_error(value.error()));
  return std::move(*value);
}
template <class T>
Decoded<T> from_work_model(std::expected<T, index_work::IndexWorkModelError> value) {
  if (!value) return std::unexpected(work_model_error(value.error()));
  return std::move(*value);
}

// An option of a u64 (retry times, deadlines, drain values).
void put_optional_u64(ValueEncoder& encoder, const std::optional<std::uint64_t>& value);
Decoded<std::optional<std::uint64_t>> take_optional_u64(ValueDecoder& decoder);

// Writer epoch (16 bytes, non-nil "writer epoch") and claim sequence (u64,
// non-zero): 24 bytes.
void put_claim(ValueEncoder& encoder, const index_op::IndexOperationExecutionState::Claimed& claim);
Decoded<index_op::IndexOperationExecutionState::Claimed> take_claim(ValueDecoder& decoder);

// entities, input_bytes, output_operations, output_bytes: four u64, any
// values, 32 bytes.
void put_counters(ValueEncoder& encoder, const index_op::ProgressCounters& counters);
Decoded<index_op::ProgressCounters> take_counters(ValueDecoder& decoder);

// An option of a byte string of at most kMaxCursorLength bytes.
void put_cursor(ValueEncoder& encoder, const std::optional<index_op::IndexCursor>& cursor);
Decoded<std::optional<index_op::IndexCursor>> take_cursor(ValueDecoder& decoder);
// A present key: a byte string of at most kMaxCursorLength bytes.
void put_key(ValueEncoder& encoder, const index_op::IndexCursor& key);
Decoded<index_op::IndexCursor> take_key(ValueDecoder& decoder);

// 1 upload intent, 2 manifest page, 3 build artifact.
void put_blob_reference_owner(ValueEncoder& encoder, BlobReferenceOwnerKind kind);
Decoded<BlobReferenceOwnerKind> take_blob_reference_owner(ValueDecoder& decoder);

// The canonical bytes of the partition: tag 1, or tag 2 and a non-empty byte
// string of at most kMaxTenantValueLength bytes.
void put_partition(ValueEncoder& encoder, const index_work::TextPartition& partition);
Decoded<index_work::TextPartition> take_partition(ValueDecoder& decoder);

// The 32-byte blob hash, blob size u64, footer offset u64, footer length
// u32, hot-cache length u32 and total size u64: 64 bytes, read back through
// SplitRef::try_new.
void put_split_ref(ValueEncoder& encoder, const index_work::SplitRef& split);
Decoded<index_work::SplitRef> take_split_ref(ValueDecoder& decoder);

// Tag 1 to 9 (the variant index plus one) and the kind's fields in order;
// OversizedEntity and ManifestLimit must have observed > limit.
void put_blocker(ValueEncoder& encoder, const index_op::IndexOperationBlocker& blocker);
Decoded<index_op::IndexOperationBlocker> take_blocker(ValueDecoder& decoder);

}  // namespace quarn::db::encoding::v1::values::index_v2
