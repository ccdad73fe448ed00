#include "voreldb/public_error.h"

#include <fmt/format.h>

#include "voreldb/debug_format.h"

namespace voreldb {

using Code = VorelDBErrorCode;

std::string_view debug_name(CloseReason reason) {
  switch (reason) {
    case CloseReason::Clean: return "Clean";
    case CloseReason::Fenced: return "Fenced";
    case CloseReason::Panic: return "Panic";
  }
  return {};
}

std::string_view ErrorKind::to_string() const {
  switch (tag_) {
    case Tag::Transaction: return "Transaction error";
    case Tag::Closed: return "Closed error";
    case Tag::Unavailable: return "Unavailable error";
    case Tag::Invalid: return "Invalid error";
    case Tag::Data: return "Data error";
    case Tag::Internal: return "Internal error";
  }
  return {};
}

std::string ErrorKind::debug_string() const {
  switch (tag_) {
    case Tag::Transaction: return "Transaction";
    case Tag::Closed: return fmt::format("Closed({})", debug_name(reason_));
    case Tag::Unavailable: return "Unavailable";
    case Tag::Invalid: return "Invalid";
    case Tag::Data: return "Data";
    case Tag::Internal: return "Internal";
  }
  return {};
}

ErrorKind public_kind(const VorelDBError& error) {
  switch (error.code()) {
    case Code::TransactionConflict: return ErrorKind::transaction();

    case Code::Closed: return ErrorKind::closed(CloseReason::Clean);
    case Code::Fenced: return ErrorKind::closed(CloseReason::Fenced);
    case Code::BackgroundTaskPanic: return ErrorKind::closed(CloseReason::Panic);

    case Code::ObjectStoreError:
      // Only the error held directly decides; its own causes do not.
      return error.source() && error.source()->is_object_store_not_found()
                 ? ErrorKind::data()
                 : ErrorKind::unavailable();
    case Code::IoError:
    case Code::TransactionalObjectTimeout:
    case Code::HybridCacheError: return ErrorKind::unavailable();

    case Code::ChecksumMismatch:
    case Code::EmptySSTable:
    case Code::EmptyBlockMeta:
    case Code::InvalidFilterBlock:
    case Code::EmptyBlock:
    case Code::EmptyKey:
    case Code::EmptyManifest:
    case Code::ManifestMissing:
    case Code::TransactionalObjectVersionExists:
    case Code::LatestTransactionalObjectVersionMissing:
    case Code::InvalidTransactionalObjectState:
    case Code::InvalidFlatbuffer:
    case Code::InvalidDBState:
    case Code::BlockTransformError:
    case Code::InvalidRowFlags:
    case Code::CheckpointMissing:
    case Code::InvalidVersion:
    case Code::CloneExternalDbMissing:
    case Code::CloneIncorrectExternalDbCheckpoint:
    case Code::CloneIncorrectFinalCheckpoint: return ErrorKind::data();

    case Code::TransactionalObjectError:
    case Code::CompactorExecutorFailed:
    case Code::ReadChannelError:
    case Code::BackgroundTaskExists:
    case Code::BackgroundTaskCancelled:
    case Code::BackgroundTaskExecutorStarted:
    case Code::SeekKeyOutOfKeyRange:
    case Code::UnexpectedTombstone: return ErrorKind::internal();

    default: return ErrorKind::invalid();
  }
}

Error::Error(const VorelDBError& error)
    : msg_(error.to_string()), kind_(public_kind(error)), source_(error.source()) {}

Error Error::with_source(SharedErrorSource source) && {
  source_ = std::move(source);
  return std::move(*this);
}

std::string Error::to_string() const {
  std::string out = fmt::format("{}: {}", kind_.to_string(), msg_);
  if (source_) out += fmt::format(" ({})", source_->to_string());
  return out;
}

std::string Error::debug_string() const {
  return fmt::format("Error {{ msg: {}, kind: {}, source: {} }}", debug_form::quoted(msg_),
                     kind_.debug_string(),
                     source_ ? "Some(" + source_->debug_string() + ")" : std::string("None"));
}

}  // namespace voreldb
