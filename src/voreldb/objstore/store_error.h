// Object-store errors inside the engine's errors.
#pragma once

#include <string>

#include "objstore/error.h"
#include "voreldb/error.h"
#include "voreldb/error_source.h"

namespace voreldb {

// An object-store error carried as the cause of an engine error.
class ObjectStoreErrorSource final : public ErrorSource {
 public:
  explicit ObjectStoreErrorSource(quarn::objstore::Error error) : error_(std::move(error)) {}
  const quarn::objstore::Error& error() const { return error_; }

  std::string to_string() const override { return error_.to_string(); }
  std::string debug_string() const override;
  bool is_object_store_not_found() const override {
    return error_.kind() == quarn::objstore::ErrorKind::NotFound;
  }

 private:
  quarn::objstore::Error error_;
};

// `ObjectStoreError` holding the error behind a new shared handle.
VorelDBError object_store_error(quarn::objstore::Error error);

}  // namespace voreldb
