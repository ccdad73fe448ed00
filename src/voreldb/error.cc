#include "voreldb/error.h"

#include <fmt/format.h>

#include "base/program_fault.h"

namespace voreldb {

namespace df = debug_form;
namespace ed = error_data;
using Code = VorelDBErrorCode;

std::string IoErrorSource::to_string() const {
  return context_.empty() ? code_.message() : context_ + ": " + code_.message();
}

std::string IoErrorSource::debug_string() const {
  return fmt::format("IoError {{ code: {}, category: {}, message: {}, context: {} }}", code_.value(),
                     df::quoted(code_.category().name()), df::quoted(code_.message()),
                     df::quoted(context_));
}

std::string MessageErrorSource::debug_string() const {
  return fmt::format("{}({})", component_, df::quoted(message_));
}

TransactionalObjectError TransactionalObjectError::bare(Kind kind) {
  quarn::base::check_invariant(
      kind == Kind::LatestRecordMissing || kind == Kind::ObjectVersionExists ||
          kind == Kind::Fenced || kind == Kind::InvalidObjectState,
      "transactional object error kind needs a payload");
  return {kind, nullptr, {}};
}

std::string TransactionalObjectError::to_string() const {
  switch (kind_) {
    case Kind::IoError: return "io error";
    case Kind::ObjectStoreError: return "object store error";
    case Kind::ObjectUpdateTimeout: return "object update timed out";
    case Kind::LatestRecordMissing: return "failed to find latest record";
    case Kind::ObjectVersionExists: return "object version exists";
    case Kind::Fenced: return "detected newer client";
    case Kind::InvalidObjectState: return "object in store is in an unexpected state";
    case Kind::CallbackError: return "callback error";
  }
  return {};
}

std::string TransactionalObjectError::debug_string() const {
  switch (kind_) {
    case Kind::IoError: return "IoError(" + wrapped_->debug_string() + ")";
    case Kind::ObjectStoreError: return "ObjectStoreError(" + wrapped_->debug_string() + ")";
    case Kind::ObjectUpdateTimeout:
      return "ObjectUpdateTimeout { timeout: " + df::duration(timeout_) + " }";
    case Kind::LatestRecordMissing: return "LatestRecordMissing";
    case Kind::ObjectVersionExists: return "ObjectVersionExists";
    case Kind::Fenced: return "Fenced";
    case Kind::InvalidObjectState: return "InvalidObjectState";
    case Kind::CallbackError: return "CallbackError(" + wrapped_->debug_string() + ")";
  }
  return {};
}

SharedErrorSource TransactionalObjectError::source() const {
  if (kind_ == Kind::IoError || kind_ == Kind::ObjectStoreError) return wrapped_;
  return nullptr;
}

std::string_view variant_name(Code code) {
  static constexpr std::string_view kNames[] = {
#define VORELDB_ERROR_NAME(name) #name,
      VORELDB_ERROR_VARIANTS(VORELDB_ERROR_NAME)
#undef VORELDB_ERROR_NAME
  };
  static_assert(std::size(kNames) == kVorelDBErrorVariantCount);
  return kNames[static_cast<std::size_t>(code)];
}

bool is_bare_variant(Code code) {
  switch (code) {
    case Code::EmptySSTable:
    case Code::EmptyBlockMeta:
    case Code::InvalidFilterBlock:
    case Code::EmptyBlock:
    case Code::EmptyKey:
    case Code::EmptyBatch:
    case Code::EmptyManifest:
    case Code::TransactionalObjectVersionExists:
    case Code::LatestTransactionalObjectVersionMissing:
    case Code::InvalidTransactionalObjectState:
    case Code::InvalidDeletion:
    case Code::InvalidDBState:
    case Code::WalStoreReconfigurationError:
    case Code::InvalidCompaction:
    case Code::RecencyScanPrefixSpansMultipleSegments:
    case Code::CompactorExecutorFailed:
    case Code::Fenced:
    case Code::InvalidCachePartSize:
    case Code::InvalidCompressionCodec:
    case Code::BlockTransformError:
    case Code::BackgroundTaskExecutorStarted:
    case Code::Closed:
    case Code::MergeOperatorMissing:
    case Code::SeekKeyLessThanLastReturnedKey:
    case Code::InvalidUnionSetEmpty:
    case Code::CloneExternalDbMissing:
    case Code::WalDisabled:
    case Code::TransactionConflict:
    case Code::IteratorNotInitialized:
    case Code::UnexpectedTombstone:
      return true;
    default:
      return false;
  }
}

VorelDBError::VorelDBError(Code code) : code_(code) {
  if (!is_bare_variant(code)) {
    quarn::base::program_fault(
        fmt::format("VorelDBError::{} needs a payload", variant_name(code)));
  }
}

VorelDBError::VorelDBError(const ::voreldb::TransactionalObjectError& error)
    : code_(Code::Closed) {
  using Kind = ::voreldb::TransactionalObjectError::Kind;
  switch (error.kind()) {
    case Kind::IoError: *this = ed::IoError{error.wrapped()}; return;
    case Kind::ObjectStoreError: *this = ed::ObjectStoreError{error.wrapped()}; return;
    case Kind::ObjectUpdateTimeout:
      *this = ed::TransactionalObjectTimeout{error.timeout()};
      return;
    case Kind::LatestRecordMissing:
      *this = VorelDBError(Code::LatestTransactionalObjectVersionMissing);
      return;
    case Kind::ObjectVersionExists:
      *this = VorelDBError(Code::TransactionalObjectVersionExists);
      return;
    case Kind::Fenced: *this = VorelDBError(Code::Fenced); return;
    case Kind::InvalidObjectState:
      *this = VorelDBError(Code::InvalidTransactionalObjectState);
      return;
    case Kind::CallbackError:
      // A callback that failed with an engine error hands that error back.
      if (const auto* inner = dynamic_cast<const VorelDBErrorSource*>(error.wrapped().get())) {
        *this = inner->error();
      } else {
        *this = ed::TransactionalObjectError{
            std::make_shared<const ::voreldb::TransactionalObjectError>(error)};
      }
      return;
  }
}

namespace {

template <typename D>
const D& data(const VorelDBError& error) {
  const D* d = error.get_if<D>();
  if (d == nullptr) quarn::base::program_fault("VorelDBError payload does not match its variant");
  return *d;
}

std::string path_list(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += df::quoted(paths[i]);
  }
  return out + "]";
}

std::string optional_uuid(const std::optional<Uuid>& id) {
  return id ? "Some(" + id->to_string() + ")" : "None";
}

}  // namespace

std::string VorelDBError::to_string() const {
  const VorelDBError& e = *this;
  switch (code_) {
    case Code::IoError: return "io error";
    case Code::ChecksumMismatch: {
      const auto& d = data<ed::ChecksumMismatch>(e);
      return d.path ? "checksum mismatch in " + *d.path : "checksum mismatch";
    }
    case Code::EmptySSTable: return "empty SSTable";
    case Code::EmptyBlockMeta: return "empty block metadata";
    case Code::InvalidFilterBlock: return "invalid composite filter block";
    case Code::EmptyBlock: return "empty block";
    case Code::EmptyKey: return "empty RowEntry key";
    case Code::EmptyBatch: return "empty write batch not allowed";
    case Code::EmptyManifest: return "empty manifest";
    case Code::ObjectStoreError: return "object store error";
    case Code::ManifestMissing:
      return fmt::format("failed to find manifest with id. id=`{}`", data<ed::ManifestMissing>(e).id);
    case Code::TransactionalObjectVersionExists:
      return "transactional object (e.g. manifest) version already exists";
    case Code::LatestTransactionalObjectVersionMissing:
      return "failed to find latest transactional object (e.g. manifest) version";
    case Code::TransactionalObjectError:
      return "generic transactional object (e.g. manifest) error " +
             data<ed::TransactionalObjectError>(e).error->debug_string();
    case Code::TransactionalObjectTimeout:
      return "transactional object (e.g. manifest) op timeout after " +
             df::duration(data<ed::TransactionalObjectTimeout>(e).timeout);
    case Code::InvalidTransactionalObjectState:
      return "transactional object (e.g. manifest) is in an invalid state";
    case Code::InvalidDeletion: return "invalid deletion";
    case Code::InvalidFlatbuffer: return "invalid sst error";
    case Code::InvalidDBState: return "invalid DB state error";
    case Code::WalStoreReconfigurationError: return "wal store reconfiguration unsupported";
    case Code::InvalidCompaction: return "invalid compaction";
    case Code::InvalidSegmentPrefix: {
      const auto& d = data<ed::InvalidSegmentPrefix>(e);
      return fmt::format("segment prefix {} would nest with existing segment {}",
                         df::byte_string(d.prefix), df::byte_string(d.conflict));
    }
    case Code::RecencyScanPrefixSpansMultipleSegments:
      return "recency scan prefix spans multiple segments, which is unsupported";
    case Code::SegmentExtractorMismatch: {
      const auto& d = data<ed::SegmentExtractorMismatch>(e);
      return fmt::format("segment extractor configuration mismatch (persisted: {}, configured: {})",
                         df::optional_quoted(d.persisted), df::optional_quoted(d.configured));
    }
    case Code::SegmentPrefixNotRecognized: {
      const auto& d = data<ed::SegmentPrefixNotRecognized>(e);
      return fmt::format("segment prefix {} is not recognized by the configured extractor `{}`",
                         df::byte_string(d.prefix), d.extractor);
    }
    case Code::EmptySegmentPrefix:
      return "segment extractor produced an empty prefix for key " +
             df::byte_string(data<ed::EmptySegmentPrefix>(e).key);
    case Code::CompactorExecutorFailed: return "compaction executor failed";
    case Code::InvalidClockTick: {
      const auto& d = data<ed::InvalidClockTick>(e);
      return fmt::format("invalid clock tick, must be monotonic. last_tick=`{}`, next_tick=`{}`",
                         d.last_tick, d.next_tick);
    }
    case Code::Fenced: return "detected newer DB client";
    case Code::InvalidCachePartSize:
      return "invalid cache part size bytes, it must be multiple of 1024 and greater than 0";
    case Code::InvalidCompressionCodec: return "invalid compression codec";
    case Code::BlockTransformError: return "error transforming block";
    case Code::InvalidRowFlags: {
      const auto& d = data<ed::InvalidRowFlags>(e);
      return fmt::format("Invalid RowFlags. #{}. encoded_bits=`{}`, known_bits=`{}`", d.message,
                         df::bits(d.encoded_bits), df::bits(d.known_bits));
    }
    case Code::ReadChannelError: return "read channel error";
    case Code::BackgroundTaskPanic:
      return fmt::format("background task panicked. name=`{}`", data<ed::BackgroundTaskPanic>(e).name);
    case Code::BackgroundTaskExists:
      return fmt::format("background task exists. name=`{}`", data<ed::BackgroundTaskExists>(e).name);
    case Code::BackgroundTaskCancelled:
      return fmt::format("background task cancelled. name=`{}`",
                         data<ed::BackgroundTaskCancelled>(e).name);
    case Code::BackgroundTaskExecutorStarted: return "background task executor already started";
    case Code::Closed: return "db is closed";
    case Code::MergeOperatorError: return "merge operator error";
    case Code::MergeOperatorMissing:
      return "merge operator missing. A merge operator is required to read merge operands";
    case Code::IncompatibleMergeTtls: {
      const auto& d = data<ed::IncompatibleMergeTtls>(e);
      return fmt::format(
          "only one merge TTL per-key allowed in a batch. key={}, previous=`{}`, current=`{}`",
          df::byte_string(d.key), df::optional_i64(d.previous_expire_ts),
          df::optional_i64(d.current_expire_ts));
    }
    case Code::CheckpointMissing:
      return "checkpoint missing. checkpoint_id=`" +
             data<ed::CheckpointMissing>(e).checkpoint_id.to_string() + "`";
    case Code::InvalidVersion: {
      const auto& d = data<ed::InvalidVersion>(e);
      return fmt::format("unsupported {} format version. supported_versions=`{}`, actual_version=`{}`",
                         d.format_name, df::u16_list(d.supported_versions), d.actual_version);
    }
    case Code::HybridCacheError: return "hybrid cache error";
    case Code::SeekKeyOutOfRange: {
      const auto& d = data<ed::SeekKeyOutOfRange>(e);
      return fmt::format("cannot seek to a key outside the iterator range. key=`{}`, range=`{}`",
                         df::byte_list(d.key), d.range.debug_string());
    }
    case Code::SeekKeyLessThanLastReturnedKey:
      return "cannot seek to a key less than the last returned key";
    case Code::IdenticalClonePaths: {
      const auto& path = data<ed::IdenticalClonePaths>(e).path;
      return fmt::format(
          "parent path must be different from the clone's path. parent_path=`{}`, clone_path=`{}`",
          path, path);
    }
    case Code::DuplicatedCloneSourcePath:
      return fmt::format("clone source paths must be unique, found duplicate: `{}`",
                         data<ed::DuplicatedCloneSourcePath>(e).path);
    case Code::InvalidUnionSourceWithWal:
      return fmt::format("Manifest union of sources with WAL is not supported, source with WAL: `{}`",
                         path_list(data<ed::InvalidUnionSourceWithWal>(e).paths));
    case Code::InvalidUnionSetEmpty: return "Source manifest set must not be empty";
    case Code::InvalidUnion: return "invalid union: " + data<ed::InvalidUnion>(e).reason;
    case Code::InvalidProjection: {
      const auto& d = data<ed::InvalidProjection>(e);
      return fmt::format("invalid clone projection for segment prefix {}: {}",
                         df::byte_string(d.prefix), d.reason);
    }
    case Code::InvalidCheckpointLifetime:
      return "invalid checkpoint lifetime. lifetime=`" +
             df::duration(data<ed::InvalidCheckpointLifetime>(e).lifetime) + "`";
    case Code::InvalidManifestPollInterval:
      return "invalid manifest poll interval. interval=`" +
             df::duration(data<ed::InvalidManifestPollInterval>(e).interval) + "`";
    case Code::CheckpointLifetimeTooShort: {
      const auto& d = data<ed::CheckpointLifetimeTooShort>(e);
      return fmt::format(
          "checkpoint lifetime must be at least double the manifest poll interval. lifetime=`{}`, "
          "interval=`{}`",
          df::duration(d.lifetime), df::duration(d.interval));
    }
    case Code::InvalidSSTBatchSize:
      return fmt::format("invalid sst batch size. size=`{}`", data<ed::InvalidSSTBatchSize>(e).size);
    case Code::SeekKeyOutOfKeyRange: {
      const auto& d = data<ed::SeekKeyOutOfKeyRange>(e);
      return fmt::format(
          "cannot seek to a key outside the iterator range. key=`{}`, start_key=`{}`, end_key=`{}`",
          df::byte_list(d.key), df::bound_as_list(d.start_key), df::bound_as_list(d.end_key));
    }
    case Code::CloneExternalDbMissing:
      return "the cloned database is not attached to any external database";
    case Code::CloneIncorrectExternalDbCheckpoint: {
      const auto& d = data<ed::CloneIncorrectExternalDbCheckpoint>(e);
      return fmt::format(
          "the cloned database is not attached to external database with a valid checkpoint. "
          "path=`{}`, checkpoint_id=`{}`",
          d.path, optional_uuid(d.checkpoint_id));
    }
    case Code::CloneIncorrectFinalCheckpoint: {
      const auto& d = data<ed::CloneIncorrectFinalCheckpoint>(e);
      return fmt::format(
          "the final checkpoint for the cloned database no longer exists in the manifest. "
          "path=`{}`, checkpoint_id=`{}`",
          d.path, d.checkpoint_id.to_string());
    }
    case Code::UnknownConfigurationFormat:
      return "unknown configuration file format. path=`" +
             data<ed::UnknownConfigurationFormat>(e).path.string() + "`";
    case Code::InvalidConfigurationFormat: return "invalid configuration format";
    case Code::WalDisabled: return "attempted a WAL operation when the WAL is disabled";
    case Code::InvalidObjectStoreURL:
      return "invalid object store URL. url=`" + data<ed::InvalidObjectStoreURL>(e).url + "`";
    case Code::InvalidObjectStorePath:
      return "invalid object store path. provide path to builder instead. path=`" +
             data<ed::InvalidObjectStorePath>(e).path + "`";
    case Code::TransactionConflict: return "transaction conflict";
    case Code::IteratorNotInitialized: return "iterator not initialized";
    case Code::InvalidSequenceOrder: {
      const auto& d = data<ed::InvalidSequenceOrder>(e);
      return fmt::format(
          "invalid sequence number ordering during merge. expected sequence numbers in descending "
          "order, but found {} followed by {}",
          d.current_seq, d.next_seq);
    }
    case Code::InvalidEnvironmentVariable: {
      const auto& d = data<ed::InvalidEnvironmentVariable>(e);
      return fmt::format("invalid environment variable {} value `{}`", d.key,
                         d.value ? *d.value : std::string("null"));
    }
    case Code::UnexpectedTombstone:
      return "unexpected tombstone encountered where a value was expected";
    case Code::InvalidSequenceNumber: {
      const auto& d = data<ed::InvalidSequenceNumber>(e);
      return fmt::format(
          "invalid sequence number, must be greater than the current max. provided=`{}`, "
          "current=`{}`",
          d.provided, d.current);
    }
  }
  return {};
}

namespace {

// Debug form of each payload record: the fields of record variants, the
// values of tuple variants.
struct PayloadDebug {
  std::string name;

  std::string tuple(std::initializer_list<std::string> values) const {
    std::string out = name + "(";
    bool first = true;
    for (const auto& v : values) {
      if (!first) out += ", ";
      out += v;
      first = false;
    }
    return out + ")";
  }
  std::string record(std::initializer_list<std::pair<std::string_view, std::string>> fields) const {
    std::string out = name + " { ";
    bool first = true;
    for (const auto& [field, value] : fields) {
      if (!first) out += ", ";
      out += fmt::format("{}: {}", field, value);
      first = false;
    }
    return out + " }";
  }

  std::string operator()(const std::monostate&) const { return name; }
  std::string operator()(const ed::IoError& d) const { return tuple({d.error->debug_string()}); }
  std::string operator()(const ed::ChecksumMismatch& d) const {
    return record({{"path", df::optional_quoted(d.path)}});
  }
  std::string operator()(const ed::ObjectStoreError& d) const {
    return tuple({d.error->debug_string()});
  }
  std::string operator()(const ed::ManifestMissing& d) const { return tuple({std::to_string(d.id)}); }
  std::string operator()(const ed::TransactionalObjectError& d) const {
    return tuple({d.error->debug_string()});
  }
  std::string operator()(const ed::TransactionalObjectTimeout& d) const {
    return record({{"timeout", df::duration(d.timeout)}});
  }
  std::string operator()(const ed::InvalidFlatbuffer& d) const {
    return tuple({d.error->debug_string()});
  }
  std::string operator()(const ed::InvalidSegmentPrefix& d) const {
    return record({{"prefix", df::byte_string(d.prefix)}, {"conflict", df::byte_string(d.conflict)}});
  }
  std::string operator()(const ed::SegmentExtractorMismatch& d) const {
    return record({{"persisted", df::optional_quoted(d.persisted)},
                   {"configured", df::optional_quoted(d.configured)}});
  }
  std::string operator()(const ed::SegmentPrefixNotRecognized& d) const {
    return record({{"prefix", df::byte_string(d.prefix)}, {"extractor", df::quoted(d.extractor)}});
  }
  std::string operator()(const ed::EmptySegmentPrefix& d) const {
    return record({{"key", df::byte_string(d.key)}});
  }
  std::string operator()(const ed::InvalidClockTick& d) const {
    return record({{"last_tick", std::to_string(d.last_tick)},
                   {"next_tick", std::to_string(d.next_tick)}});
  }
  std::string operator()(const ed::InvalidRowFlags& d) const {
    return record({{"encoded_bits", std::to_string(d.encoded_bits)},
                   {"known_bits", std::to_string(d.known_bits)},
                   {"message", df::quoted(d.message)}});
  }
  std::string operator()(const ed::ReadChannelError& d) const {
    return tuple({d.error->debug_string()});
  }
  std::string operator()(const ed::BackgroundTaskPanic& d) const { return tuple({df::quoted(d.name)}); }
  std::string operator()(const ed::BackgroundTaskExists& d) const { return tuple({df::quoted(d.name)}); }
  std::string operator()(const ed::BackgroundTaskCancelled& d) const {
    return tuple({df::quoted(d.name)});
  }
  std::string operator()(const ed::MergeOperatorError& d) const {
    return tuple({d.error.debug_string()});
  }
  std::string operator()(const ed::IncompatibleMergeTtls& d) const {
    return record({{"key", df::byte_string(d.key)},
                   {"previous_expire_ts", df::optional_i64(d.previous_expire_ts)},
                   {"current_expire_ts", df::optional_i64(d.current_expire_ts)}});
  }
  std::string operator()(const ed::CheckpointMissing& d) const {
    return tuple({d.checkpoint_id.to_string()});
  }
  std::string operator()(const ed::InvalidVersion& d) const {
    return record({{"format_name", df::quoted(d.format_name)},
                   {"supported_versions", df::u16_list(d.supported_versions)},
                   {"actual_version", std::to_string(d.actual_version)}});
  }
  std::string operator()(const ed::HybridCacheError& d) const {
    return tuple({d.error->debug_string()});
  }
  std::string operator()(const ed::SeekKeyOutOfRange& d) const {
    return record({{"key", df::byte_list(d.key)}, {"range", d.range.debug_string()}});
  }
  std::string operator()(const ed::IdenticalClonePaths& d) const { return tuple({df::quoted(d.path)}); }
  std::string operator()(const ed::DuplicatedCloneSourcePath& d) const {
    return tuple({df::quoted(d.path)});
  }
  std::string operator()(const ed::InvalidUnionSourceWithWal& d) const {
    return record({{"paths", path_list(d.paths)}});
  }
  std::string operator()(const ed::InvalidUnion& d) const { return tuple({df::quoted(d.reason)}); }
  std::string operator()(const ed::InvalidProjection& d) const {
    return record({{"prefix", df::byte_string(d.prefix)}, {"reason", df::quoted(d.reason)}});
  }
  std::string operator()(const ed::InvalidCheckpointLifetime& d) const {
    return tuple({df::duration(d.lifetime)});
  }
  std::string operator()(const ed::InvalidManifestPollInterval& d) const {
    return tuple({df::duration(d.interval)});
  }
  std::string operator()(const ed::CheckpointLifetimeTooShort& d) const {
    return record({{"lifetime", df::duration(d.lifetime)}, {"interval", df::duration(d.interval)}});
  }
  std::string operator()(const ed::InvalidSSTBatchSize& d) const {
    return record({{"size", std::to_string(d.size)}});
  }
  std::string operator()(const ed::SeekKeyOutOfKeyRange& d) const {
    return record({{"key", df::byte_list(d.key)},
                   {"start_key", df::bound_as_list(d.start_key)},
                   {"end_key", df::bound_as_list(d.end_key)}});
  }
  std::string operator()(const ed::CloneIncorrectExternalDbCheckpoint& d) const {
    return record({{"path", df::quoted(d.path)}, {"checkpoint_id", optional_uuid(d.checkpoint_id)}});
  }
  std::string operator()(const ed::CloneIncorrectFinalCheckpoint& d) const {
    return record({{"path", df::quoted(d.path)}, {"checkpoint_id", d.checkpoint_id.to_string()}});
  }
  std::string operator()(const ed::UnknownConfigurationFormat& d) const {
    return tuple({df::quoted(d.path.string())});
  }
  std::string operator()(const ed::InvalidConfigurationFormat& d) const {
    return tuple({d.error->debug_string()});
  }
  std::string operator()(const ed::InvalidObjectStoreURL& d) const {
    return tuple({df::quoted(d.url), d.error->debug_string()});
  }
  std::string operator()(const ed::InvalidObjectStorePath& d) const {
    return tuple({df::quoted(d.path)});
  }
  std::string operator()(const ed::InvalidSequenceOrder& d) const {
    return record({{"current_seq", std::to_string(d.current_seq)},
                   {"next_seq", std::to_string(d.next_seq)}});
  }
  std::string operator()(const ed::InvalidEnvironmentVariable& d) const {
    return record({{"key", df::quoted(d.key)}, {"value", df::optional_quoted(d.value)}});
  }
  std::string operator()(const ed::InvalidSequenceNumber& d) const {
    return record({{"provided", std::to_string(d.provided)}, {"current", std::to_string(d.current)}});
  }
};

}  // namespace

std::string VorelDBError::debug_string() const {
  PayloadDebug form{std::string(variant_name(code_))};
  if (!payload_) return form.name;
  return std::visit(form, *payload_);
}

SharedErrorSource VorelDBError::source() const {
  if (!payload_) return nullptr;
  // By-value causes are handed out through an aliasing handle that keeps
  // the payload alive.
  switch (code_) {
    case Code::IoError: return get_if<ed::IoError>()->error;
    case Code::ObjectStoreError: return get_if<ed::ObjectStoreError>()->error;
    case Code::TransactionalObjectError: return get_if<ed::TransactionalObjectError>()->error;
    case Code::InvalidFlatbuffer: return get_if<ed::InvalidFlatbuffer>()->error;
    case Code::ReadChannelError: return get_if<ed::ReadChannelError>()->error;
    case Code::MergeOperatorError:
      return SharedErrorSource(payload_, &get_if<ed::MergeOperatorError>()->error);
    case Code::HybridCacheError: return get_if<ed::HybridCacheError>()->error;
    case Code::InvalidConfigurationFormat: return get_if<ed::InvalidConfigurationFormat>()->error;
    case Code::InvalidObjectStoreURL: return get_if<ed::InvalidObjectStoreURL>()->error;
    default: return nullptr;
  }
}

VorelDBError io_error(std::error_code code, std::string context) {
  return ed::IoError{make_io_error(code, std::move(context))};
}

VorelDBError object_store_error(SharedErrorSource error) {
  return ed::ObjectStoreError{std::move(error)};
}

VorelDBError with_path(VorelDBError error, std::string_view path) {
  if (const auto* d = error.get_if<ed::ChecksumMismatch>(); d != nullptr && !d->path) {
    return ed::ChecksumMismatch{std::string(path)};
  }
  return error;
}

bool has_object_store_not_found(const VorelDBError& error) {
  for (SharedErrorSource current = error.source(); current; current = current->source()) {
    if (current->is_object_store_not_found()) return true;
  }
  return false;
}

std::string_view debug_name(RetryReason reason) {
  return reason == RetryReason::CrcMismatch ? "CrcMismatch" : "BlockDecodeError";
}

std::optional<RetryReason> retry_reason(const VorelDBError& error) {
  switch (error.code()) {
    case Code::ChecksumMismatch: return RetryReason::CrcMismatch;
    case Code::EmptyBlockMeta:
    case Code::InvalidFilterBlock:
    case Code::EmptyBlock:
    case Code::InvalidFlatbuffer:
    case Code::BlockTransformError: return RetryReason::BlockDecodeError;
    default: return std::nullopt;
  }
}

}  // namespace voreldb
