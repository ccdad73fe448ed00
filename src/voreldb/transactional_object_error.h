// The error of the versioned-object layer (manifests, compactions files).
//
// The engine converts it into `VorelDBError` (see error.h) and otherwise only
// prints it.
//
// Thread-safety: immutable once built; safe to share between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "voreldb/error_source.h"

namespace voreldb {

class TransactionalObjectError final : public ErrorSource {
 public:
  enum class Kind : std::uint8_t {
    IoError,
    ObjectStoreError,
    ObjectUpdateTimeout,
    LatestRecordMissing,
    ObjectVersionExists,
    Fenced,
    InvalidObjectState,
    CallbackError,
  };

  static TransactionalObjectError io_error(SharedErrorSource error) {
    return {Kind::IoError, std::move(error), {}};
  }
  static TransactionalObjectError object_store_error(SharedErrorSource error) {
    return {Kind::ObjectStoreError, std::move(error), {}};
  }
  static TransactionalObjectError object_update_timeout(std::chrono::nanoseconds timeout) {
    return {Kind::ObjectUpdateTimeout, nullptr, timeout};
  }
  // Any error raised by a caller's callback; a `VorelDBError` travels as a
  // `VorelDBErrorSource` (error.h) and comes back out unchanged.
  static TransactionalObjectError callback_error(SharedErrorSource error) {
    return {Kind::CallbackError, std::move(error), {}};
  }
  // LatestRecordMissing, ObjectVersionExists, Fenced or InvalidObjectState.
  static TransactionalObjectError bare(Kind kind);

  Kind kind() const { return kind_; }
  // The wrapped error of IoError, ObjectStoreError and CallbackError.
  const SharedErrorSource& wrapped() const { return wrapped_; }
  std::chrono::nanoseconds timeout() const { return timeout_; }

  std::string to_string() const override;
  std::string debug_string() const override;
  // The I/O error or the object-store error; none for every other kind.
  SharedErrorSource source() const override;

 private:
  TransactionalObjectError(Kind kind, SharedErrorSource wrapped, std::chrono::nanoseconds timeout)
      : kind_(kind), wrapped_(std::move(wrapped)), timeout_(timeout) {}

  Kind kind_;
  SharedErrorSource wrapped_;
  std::chrono::nanoseconds timeout_{0};
};

}  // namespace voreldb
