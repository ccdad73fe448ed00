// An object store layer for tests that hands every call to the store under
// it; a test layer derives from it and overrides only the calls it changes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "objstore/object_store.h"

namespace voreldb::testing {

class ForwardingStore : public quarn::objstore::ObjectStore {
 public:
  explicit ForwardingStore(std::shared_ptr<quarn::objstore::ObjectStore> inner) : inner_(std::move(inner)) {}
  using quarn::objstore::ObjectStore::get;
  using quarn::objstore::ObjectStore::put;

  std::string display_name() const override { return "Forwarding(" + inner_->display_name() + ")"; }
  std::expected<quarn::objstore::PutResult, quarn::objstore::Error> put(
      const quarn::objstore::Path& location, quarn::base::Bytes payload,
      const quarn::objstore::PutOptions& options) override {
    return inner_->put(location, std::move(payload), options);
  }
  std::expected<std::unique_ptr<quarn::objstore::MultipartUpload>, quarn::objstore::Error> put_multipart(
      const quarn::objstore::Path& location, const quarn::objstore::MultipartOptions& options) override {
    return inner_->put_multipart(location, options);
  }
  std::expected<quarn::objstore::GetResult, quarn::objstore::Error> get(
      const quarn::objstore::Path& location, const quarn::objstore::GetOptions& options) override {
    return inner_->get(location, options);
  }
  std::unique_ptr<quarn::objstore::ListStream> list(const quarn::objstore::Path& prefix,
                                                    const std::optional<quarn::objstore::Path>& offset) override {
    return inner_->list(prefix, offset);
  }
  std::expected<quarn::objstore::ListResult, quarn::objstore::Error> list_with_delimiter(
      const quarn::objstore::Path& prefix) override {
    return inner_->list_with_delimiter(prefix);
  }
  std::expected<void, quarn::objstore::Error> delete_object(const quarn::objstore::Path& location) override {
    return inner_->delete_object(location);
  }

 protected:
  std::shared_ptr<quarn::objstore::ObjectStore> inner_;
};

}  // namespace voreldb::testing
