// An object store wrapper for table tests: records every call and can flip
// a byte of the next ranged reads (trailers excepted) to fail checksums.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "objstore/object_store.h"
#include "voreldb/objstore/call_tag.h"

namespace voreldb::testing {

namespace os = quarn::objstore;
using quarn::base::Bytes;

// Records every call and can flip a byte of the next range reads of a path.
class RecordingStore final : public os::ObjectStore {
 public:
  struct Call {
    std::string op;  // "head", "get", "range", "put", "multipart", "delete"
    std::string path;
    std::uint64_t start = 0, end = 0;
    std::optional<ObjectStoreCallTag> tag;
    os::PutMode::Kind mode = os::PutMode::Kind::Overwrite;
  };

  explicit RecordingStore(std::shared_ptr<os::ObjectStore> inner) : inner_(std::move(inner)) {}
  using os::ObjectStore::get;
  using os::ObjectStore::put;

  std::string display_name() const override { return "Recording(" + inner_->display_name() + ")"; }
  std::expected<os::PutResult, os::Error> put(const os::Path& location, Bytes payload,
                                              const os::PutOptions& options) override {
    record({"put", location.str(), 0, payload.size(), tag_of(options.extensions), options.mode.kind});
    return inner_->put(location, std::move(payload), options);
  }
  std::expected<std::unique_ptr<os::MultipartUpload>, os::Error> put_multipart(
      const os::Path& location, const os::MultipartOptions& options) override {
    record({"multipart", location.str(), 0, 0, tag_of(options.extensions), {}});
    return inner_->put_multipart(location, options);
  }
  std::expected<os::GetResult, os::Error> get(const os::Path& location, const os::GetOptions& options) override {
    Call call{options.head ? "head" : (options.range ? "range" : "get"), location.str(), 0, 0,
              tag_of(options.extensions), {}};
    if (options.range) call.start = options.range->start, call.end = options.range->end;
    record(call);
    auto result = inner_->get(location, options);
    std::lock_guard lock(mutex_);
    // Trailers (10 bytes) are left alone so that corruption reaches the pieces.
    if (result && options.range && corrupt_reads_ > 0 && result->body.size() > 10) {
      --corrupt_reads_;
      auto bytes = result->body.to_vector();
      bytes[bytes.size() / 2] ^= 0x10;
      result->body = Bytes(std::move(bytes));
    }
    return result;
  }
  std::unique_ptr<os::ListStream> list(const os::Path& prefix, const std::optional<os::Path>& offset) override {
    return inner_->list(prefix, offset);
  }
  std::expected<os::ListResult, os::Error> list_with_delimiter(const os::Path& prefix) override {
    return inner_->list_with_delimiter(prefix);
  }
  std::expected<void, os::Error> delete_object(const os::Path& location) override {
    record({"delete", location.str(), 0, 0, std::nullopt, {}});
    return inner_->delete_object(location);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t count(const std::string& op) const {
    std::size_t n = 0;
    for (const Call& c : calls()) n += c.op == op;
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  void corrupt_next_reads(int n) {
    std::lock_guard lock(mutex_);
    corrupt_reads_ = n;
  }

 private:
  static std::optional<ObjectStoreCallTag> tag_of(const os::Extensions& extensions) {
    if (const auto* tag = ObjectStoreCallTag::find(extensions)) return *tag;
    return std::nullopt;
  }
  void record(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  std::shared_ptr<os::ObjectStore> inner_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;  // guarded by mutex_
  int corrupt_reads_ = 0;    // guarded by mutex_
};

}  // namespace voreldb::testing
