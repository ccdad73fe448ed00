// `VorelDBError`: the one error type inside the storage engine.
//
// Every fallible internal operation of the engine fails with one of its 72
// variants. Values travel unchanged through layers and task channels and are
// converted into the public `Error` (public_error.h) once, where they leave
// the engine.
//
// A variant is bare (`VorelDBError(VorelDBError::Code::EmptySSTable)`) or
// carries one of the payload records of `error_data`
// (`VorelDBError(error_data::ManifestMissing{7})`).
//
// Thread-safety: immutable; a copy shares its payload (one atomic count), so
// errors are copied freely between threads.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/try.h"
#include "base/uuid.h"
#include "voreldb/bytes_range.h"
#include "voreldb/debug_format.h"
#include "voreldb/error_source.h"
#include "voreldb/merge_operator_error.h"
#include "voreldb/transactional_object_error.h"

namespace voreldb {

// Declaration order of the variants; display and debug follow it.
#define VORELDB_ERROR_VARIANTS(X)                                                      \
  X(IoError) X(ChecksumMismatch) X(EmptySSTable) X(EmptyBlockMeta) X(InvalidFilterBlock) \
  X(EmptyBlock) X(EmptyKey) X(EmptyBatch) X(EmptyManifest) X(ObjectStoreError)          \
  X(ManifestMissing) X(TransactionalObjectVersionExists)                                \
  X(LatestTransactionalObjectVersionMissing) X(TransactionalObjectError)                \
  X(TransactionalObjectTimeout) X(InvalidTransactionalObjectState) X(InvalidDeletion)    \
  X(InvalidFlatbuffer) X(InvalidDBState) X(WalStoreReconfigurationError)                 \
  X(InvalidCompaction) X(InvalidSegmentPrefix) X(RecencyScanPrefixSpansMultipleSegments) \
  X(SegmentExtractorMismatch) X(SegmentPrefixNotRecognized) X(EmptySegmentPrefix)        \
  X(CompactorExecutorFailed) X(InvalidClockTick) X(Fenced) X(InvalidCachePartSize)       \
  X(InvalidCompressionCodec) X(BlockTransformError) X(InvalidRowFlags)                   \
  X(ReadChannelError) X(BackgroundTaskPanic) X(BackgroundTaskExists)                     \
  X(BackgroundTaskCancelled) X(BackgroundTaskExecutorStarted) X(Closed)                  \
  X(MergeOperatorError) X(MergeOperatorMissing) X(IncompatibleMergeTtls)                 \
  X(CheckpointMissing) X(InvalidVersion) X(HybridCacheError) X(SeekKeyOutOfRange)        \
  X(SeekKeyLessThanLastReturnedKey) X(IdenticalClonePaths) X(DuplicatedCloneSourcePath)  \
  X(InvalidUnionSourceWithWal) X(InvalidUnionSetEmpty) X(InvalidUnion)                   \
  X(InvalidProjection) X(InvalidCheckpointLifetime) X(InvalidManifestPollInterval)       \
  X(CheckpointLifetimeTooShort) X(InvalidSSTBatchSize) X(SeekKeyOutOfKeyRange)           \
  X(CloneExternalDbMissing) X(CloneIncorrectExternalDbCheckpoint)                        \
  X(CloneIncorrectFinalCheckpoint) X(UnknownConfigurationFormat)                         \
  X(InvalidConfigurationFormat) X(WalDisabled) X(InvalidObjectStoreURL)                  \
  X(InvalidObjectStorePath) X(TransactionConflict) X(IteratorNotInitialized)             \
  X(InvalidSequenceOrder) X(InvalidEnvironmentVariable) X(UnexpectedTombstone)           \
  X(InvalidSequenceNumber)

enum class VorelDBErrorCode : std::uint8_t {
#define VORELDB_ERROR_ENUM(name) name,
  VORELDB_ERROR_VARIANTS(VORELDB_ERROR_ENUM)
#undef VORELDB_ERROR_ENUM
};

inline constexpr std::size_t kVorelDBErrorVariantCount = 72;

// The variant's name, as in the debug form.
std::string_view variant_name(VorelDBErrorCode code);

using Duration = std::chrono::nanoseconds;

// Checkpoint ids, printed in hyphenated lower-case form.
using Uuid = quarn::base::Uuid;

// Payloads of the variants that carry one, named after their variant.
// Object paths are held as their text.
namespace error_data {

using Code = VorelDBErrorCode;

struct IoError {
  static constexpr Code kCode = Code::IoError;
  SharedErrorSource error;
};
struct ChecksumMismatch {
  static constexpr Code kCode = Code::ChecksumMismatch;
  std::optional<std::string> path;
};
struct ObjectStoreError {
  static constexpr Code kCode = Code::ObjectStoreError;
  SharedErrorSource error;
};
struct ManifestMissing {
  static constexpr Code kCode = Code::ManifestMissing;
  std::uint64_t id = 0;
};
struct TransactionalObjectError {
  static constexpr Code kCode = Code::TransactionalObjectError;
  std::shared_ptr<const ::voreldb::TransactionalObjectError> error;
};
struct TransactionalObjectTimeout {
  static constexpr Code kCode = Code::TransactionalObjectTimeout;
  Duration timeout{0};
};
struct InvalidFlatbuffer {
  static constexpr Code kCode = Code::InvalidFlatbuffer;
  SharedErrorSource error;
};
struct InvalidSegmentPrefix {
  static constexpr Code kCode = Code::InvalidSegmentPrefix;
  quarn::base::Bytes prefix;
  quarn::base::Bytes conflict;
};
struct SegmentExtractorMismatch {
  static constexpr Code kCode = Code::SegmentExtractorMismatch;
  std::optional<std::string> persisted;
  std::optional<std::string> configured;
};
struct SegmentPrefixNotRecognized {
  static constexpr Code kCode = Code::SegmentPrefixNotRecognized;
  quarn::base::Bytes prefix;
  std::string extractor;
};
struct EmptySegmentPrefix {
  static constexpr Code kCode = Code::EmptySegmentPrefix;
  quarn::base::Bytes key;
};
struct InvalidClockTick {
  static constexpr Code kCode = Code::InvalidClockTick;
  std::int64_t last_tick = 0;
  std::int64_t next_tick = 0;
};
struct InvalidRowFlags {
  static constexpr Code kCode = Code::InvalidRowFlags;
  std::uint8_t encoded_bits = 0;
  std::uint8_t known_bits = 0;
  std::string message;
};
struct ReadChannelError {
  static constexpr Code kCode = Code::ReadChannelError;
  SharedErrorSource error;
};
struct BackgroundTaskPanic {
  static constexpr Code kCode = Code::BackgroundTaskPanic;
  std::string name;
};
struct BackgroundTaskExists {
  static constexpr Code kCode = Code::BackgroundTaskExists;
  std::string name;
};
struct BackgroundTaskCancelled {
  static constexpr Code kCode = Code::BackgroundTaskCancelled;
  std::string name;
};
struct MergeOperatorError {
  static constexpr Code kCode = Code::MergeOperatorError;
  ::voreldb::MergeOperatorError error;
};
struct IncompatibleMergeTtls {
  static constexpr Code kCode = Code::IncompatibleMergeTtls;
  quarn::base::Bytes key;
  std::optional<std::int64_t> previous_expire_ts;
  std::optional<std::int64_t> current_expire_ts;
};
struct CheckpointMissing {
  static constexpr Code kCode = Code::CheckpointMissing;
  Uuid checkpoint_id;
};
struct InvalidVersion {
  static constexpr Code kCode = Code::InvalidVersion;
  std::string_view format_name;  // static text
  std::vector<std::uint16_t> supported_versions;
  std::uint16_t actual_version = 0;
};
struct HybridCacheError {
  static constexpr Code kCode = Code::HybridCacheError;
  SharedErrorSource error;
};
struct SeekKeyOutOfRange {
  static constexpr Code kCode = Code::SeekKeyOutOfRange;
  std::vector<std::uint8_t> key;
  BytesRange range;
};
struct IdenticalClonePaths {
  static constexpr Code kCode = Code::IdenticalClonePaths;
  std::string path;
};
struct DuplicatedCloneSourcePath {
  static constexpr Code kCode = Code::DuplicatedCloneSourcePath;
  std::string path;
};
struct InvalidUnionSourceWithWal {
  static constexpr Code kCode = Code::InvalidUnionSourceWithWal;
  std::vector<std::string> paths;
};
struct InvalidUnion {
  static constexpr Code kCode = Code::InvalidUnion;
  std::string reason;
};
struct InvalidProjection {
  static constexpr Code kCode = Code::InvalidProjection;
  quarn::base::Bytes prefix;
  std::string reason;
};
struct InvalidCheckpointLifetime {
  static constexpr Code kCode = Code::InvalidCheckpointLifetime;
  Duration lifetime{0};
};
struct InvalidManifestPollInterval {
  static constexpr Code kCode = Code::InvalidManifestPollInterval;
  Duration interval{0};
};
struct CheckpointLifetimeTooShort {
  static constexpr Code kCode = Code::CheckpointLifetimeTooShort;
  Duration lifetime{0};
  Duration interval{0};
};
struct InvalidSSTBatchSize {
  static constexpr Code kCode = Code::InvalidSSTBatchSize;
  std::size_t size = 0;
};
struct SeekKeyOutOfKeyRange {
  static constexpr Code kCode = Code::SeekKeyOutOfKeyRange;
  std::vector<std::uint8_t> key;
  debug_form::Bound start_key;
  debug_form::Bound end_key;
};
struct CloneIncorrectExternalDbCheckpoint {
  static constexpr Code kCode = Code::CloneIncorrectExternalDbCheckpoint;
  std::string path;
  std::optional<Uuid> checkpoint_id;
};
struct CloneIncorrectFinalCheckpoint {
  static constexpr Code kCode = Code::CloneIncorrectFinalCheckpoint;
  std::string path;
  Uuid checkpoint_id;
};
struct UnknownConfigurationFormat {
  static constexpr Code kCode = Code::UnknownConfigurationFormat;
  std::filesystem::path path;
};
struct InvalidConfigurationFormat {
  static constexpr Code kCode = Code::InvalidConfigurationFormat;
  SharedErrorSource error;
};
struct InvalidObjectStoreURL {
  static constexpr Code kCode = Code::InvalidObjectStoreURL;
  std::string url;
  SharedErrorSource error;
};
struct InvalidObjectStorePath {
  static constexpr Code kCode = Code::InvalidObjectStorePath;
  std::string path;
};
struct InvalidSequenceOrder {
  static constexpr Code kCode = Code::InvalidSequenceOrder;
  std::uint64_t current_seq = 0;
  std::uint64_t next_seq = 0;
};
struct InvalidEnvironmentVariable {
  static constexpr Code kCode = Code::InvalidEnvironmentVariable;
  std::string key;
  std::optional<std::string> value;
};
struct InvalidSequenceNumber {
  static constexpr Code kCode = Code::InvalidSequenceNumber;
  std::uint64_t provided = 0;
  std::uint64_t current = 0;
};

using Payload = std::variant<
    std::monostate, IoError, ChecksumMismatch, ObjectStoreError, ManifestMissing,
    TransactionalObjectError, TransactionalObjectTimeout, InvalidFlatbuffer, InvalidSegmentPrefix,
    SegmentExtractorMismatch, SegmentPrefixNotRecognized, EmptySegmentPrefix, InvalidClockTick,
    InvalidRowFlags, ReadChannelError, BackgroundTaskPanic, BackgroundTaskExists,
    BackgroundTaskCancelled, MergeOperatorError, IncompatibleMergeTtls, CheckpointMissing,
    InvalidVersion, HybridCacheError, SeekKeyOutOfRange, IdenticalClonePaths,
    DuplicatedCloneSourcePath, InvalidUnionSourceWithWal, InvalidUnion, InvalidProjection,
    InvalidCheckpointLifetime, InvalidManifestPollInterval, CheckpointLifetimeTooShort,
    InvalidSSTBatchSize, SeekKeyOutOfKeyRange, CloneIncorrectExternalDbCheckpoint,
    CloneIncorrectFinalCheckpoint, UnknownConfigurationFormat, InvalidConfigurationFormat,
    InvalidObjectStoreURL, InvalidObjectStorePath, InvalidSequenceOrder,
    InvalidEnvironmentVariable, InvalidSequenceNumber>;

template <typename T>
concept VariantData = requires {
  { T::kCode } -> std::convertible_to<Code>;
};

}  // namespace error_data

// True for the variants that carry no payload.
bool is_bare_variant(VorelDBErrorCode code);

class [[nodiscard]] VorelDBError {
 public:
  using Code = VorelDBErrorCode;

  // A bare variant; a code that needs a payload is a program fault.
  explicit VorelDBError(Code code);
  template <error_data::VariantData D>
  VorelDBError(D data)  // NOLINT(google-explicit-constructor): like a variant constructor
      : code_(D::kCode), payload_(std::make_shared<const error_data::Payload>(std::move(data))) {}
  // The versioned-object layer's error, variant by variant.
  VorelDBError(const ::voreldb::TransactionalObjectError& error);  // NOLINT

  Code code() const { return code_; }
  // The payload record of the variant, or null for another variant.
  template <error_data::VariantData D>
  const D* get_if() const {
    return payload_ ? std::get_if<D>(payload_.get()) : nullptr;
  }

  // The message, placeholders filled; never includes the source.
  std::string to_string() const;
  // The structural form: the variant name and its payload, never the message.
  std::string debug_string() const;
  // The underlying cause: present for exactly nine variants.
  SharedErrorSource source() const;

 private:
  Code code_;
  std::shared_ptr<const error_data::Payload> payload_;  // null for bare variants
};

inline std::ostream& operator<<(std::ostream& out, const VorelDBError& error) {
  return out << error.debug_string();
}

// A `VorelDBError` seen as a generic cause (for callbacks that can fail with
// any error, and for panic payloads).
class VorelDBErrorSource final : public ErrorSource {
 public:
  explicit VorelDBErrorSource(VorelDBError error) : error_(std::move(error)) {}
  const VorelDBError& error() const { return error_; }
  std::string to_string() const override { return error_.to_string(); }
  std::string debug_string() const override { return error_.debug_string(); }
  SharedErrorSource source() const override { return error_.source(); }

 private:
  VorelDBError error_;
};

// Conversions from the errors of other components.
VorelDBError io_error(std::error_code code, std::string context);
VorelDBError object_store_error(SharedErrorSource error);

// A `ChecksumMismatch` without a path gets `path`; every other error,
// including a mismatch that already names a path, is returned unchanged.
VorelDBError with_path(VorelDBError error, std::string_view path);

// True when the error's source chain reaches an object-store error of the
// not-found kind.
bool has_object_store_not_found(const VorelDBError& error);

// Why the table store reads an object again after its bytes failed to
// validate.
enum class RetryReason : std::uint8_t { CrcMismatch, BlockDecodeError };
std::string_view debug_name(RetryReason reason);
// The reason to read again, or none when the error is not retried.
std::optional<RetryReason> retry_reason(const VorelDBError& error);

}  // namespace voreldb
