#include "voreldb/objstore/retrying.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/logging.h"
#include "voreldb/debug_format.h"

namespace voreldb {

namespace qo = quarn::objstore;
using qo::ErrorKind;

bool is_retryable(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Generic:
    case ErrorKind::PermissionDenied:
    case ErrorKind::Unauthenticated:
      return true;
    // These fail the same way on every attempt (a bad or blocked path, a
    // range outside the object, a bucket that does not exist); repeating
    // them would only hang the caller.
    case ErrorKind::InvalidPath:
    case ErrorKind::RangeNotSatisfiable:
    case ErrorKind::BucketNotFound:
    case ErrorKind::NotFound:
    case ErrorKind::AlreadyExists:
    case ErrorKind::Precondition:
    case ErrorKind::NotModified:
    case ErrorKind::NotImplemented:
    case ErrorKind::NotSupported:
      return false;
  }
  return false;
}

Duration retry_backoff(std::uint32_t attempt) {
  constexpr Duration kFirst = std::chrono::milliseconds(100);
  constexpr Duration kLongest = std::chrono::seconds(1);
  Duration wait = kFirst;
  for (std::uint32_t i = 1; i < attempt && wait < kLongest; ++i) wait *= 2;
  return std::min(wait, kLongest);
}

std::shared_ptr<RetryingObjectStore> RetryingObjectStore::create(std::shared_ptr<qo::ObjectStore> inner,
                                                                 std::shared_ptr<const DbRand> rand,
                                                                 std::shared_ptr<const SystemClock> clock,
                                                                 std::stop_token stop) {
  return std::make_shared<RetryingObjectStore>(std::move(inner), std::move(rand), std::move(clock),
                                               std::move(stop));
}

template <typename F>
auto RetryingObjectStore::retry(F&& attempt) -> decltype(attempt()) {
  auto& log = quarn::base::logger(kRetryingLogTarget);
  for (std::uint32_t n = 1;; ++n) {
    auto result = attempt();
    if (result) return result;
    const qo::Error& error = result.error();
    if (!is_retryable(error.kind())) {
      log.debug("not retrying object store operation [error={}]", error.to_string());
      return result;
    }
    const Duration wait = retry_backoff(n);
    log.info("retrying object store operation [error={}, duration={}]", error.to_string(),
             debug_form::duration(wait));
    // A stop during the wait ends the call with the last error.
    if (!clock_->sleep_for(wait, stop_)) return result;
  }
}

std::string RetryingObjectStore::new_put_id() const {
  return gen_ulid(*rand_->rng(), *clock_).to_string();
}

qo::Attributes RetryingObjectStore::with_put_id(qo::Attributes attributes, std::string_view put_id) {
  attributes.insert_or_assign(std::string(kPutIdAttribute), std::string(put_id));
  return attributes;
}

std::optional<qo::ObjectMeta> RetryingObjectStore::verify_put_succeeded(const qo::Path& location,
                                                                        std::string_view put_id) {
  // Straight to the inner store: a plain head, without the caller's options.
  auto head = retry([&] {
    qo::GetOptions options;
    options.head = true;
    return inner_->get(location, options);
  });
  if (!head) return std::nullopt;
  const auto it = head->attributes.find(std::string(kPutIdAttribute));
  if (it == head->attributes.end() || it->second != put_id) return std::nullopt;
  return head->meta;
}

namespace {

bool refuses_attributes(const qo::Error& error) {
  return error.kind() == ErrorKind::NotSupported || error.kind() == ErrorKind::NotImplemented;
}
bool met_an_existing_object(const qo::Error& error) {
  return error.kind() == ErrorKind::AlreadyExists || error.kind() == ErrorKind::Precondition;
}

// The number of bytes a ranged get of an object of `size` bytes must return.
std::uint64_t expected_length(const qo::GetRange& range, std::uint64_t size) {
  switch (range.kind) {
    case qo::GetRange::Kind::Bounded: {
      const std::uint64_t end = std::min(range.end, size);
      return end > range.start ? end - range.start : 0;
    }
    case qo::GetRange::Kind::Offset: return size > range.start ? size - range.start : 0;
    case qo::GetRange::Kind::Suffix: return std::min(range.length, size);
  }
  return 0;
}

}  // namespace

// The multipart upload of a retrying layer: carries the put identifier to
// the completion, which it verifies when it meets an existing object.
class RetryingMultipartUpload final : public qo::MultipartUpload {
 public:
  RetryingMultipartUpload(qo::Path location, std::string put_id, std::unique_ptr<qo::MultipartUpload> inner,
                          std::shared_ptr<RetryingObjectStore> store)
      : location_(std::move(location)), put_id_(std::move(put_id)), inner_(std::move(inner)), store_(std::move(store)) {}

  std::expected<void, qo::Error> put_part(quarn::base::Bytes data) override { return inner_->put_part(std::move(data)); }
  std::expected<void, qo::Error> abort() override { return inner_->abort(); }
  std::expected<qo::PutResult, qo::Error> complete() override {
    auto result = inner_->complete();
    if (result || !met_an_existing_object(result.error())) return result;
    if (auto meta = store_->verify_put_succeeded(location_, put_id_)) {
      return qo::PutResult{meta->e_tag, meta->version};
    }
    return result;
  }

  std::string debug_string() const {
    return fmt::format("RetryingMultipartUpload {{ location: {}, put_id: {} }}", debug_form::quoted(location_.str()),
                       debug_form::quoted(put_id_));
  }

 private:
  qo::Path location_;
  std::string put_id_;
  std::unique_ptr<qo::MultipartUpload> inner_;
  std::shared_ptr<RetryingObjectStore> store_;
};

std::expected<qo::PutResult, qo::Error> RetryingObjectStore::put(const qo::Path& location, quarn::base::Bytes payload,
                                                                 const qo::PutOptions& options) {
  std::optional<std::string> put_id;
  qo::PutOptions sent = options;
  if (options.mode.kind != qo::PutMode::Kind::Overwrite) {
    put_id = new_put_id();
    sent.attributes = with_put_id(options.attributes, *put_id);
  }
  auto result = retry([&] { return inner_->put(location, payload, sent); });
  if (result || !put_id) return result;

  if (refuses_attributes(result.error())) {
    // The store keeps no attributes: the same put without the identifier,
    // whose outcome is not verified.
    return retry([&] { return inner_->put(location, payload, options); });
  }
  if (met_an_existing_object(result.error())) {
    // Our own earlier attempt may have landed unseen; the identifier decides.
    if (auto meta = verify_put_succeeded(location, *put_id)) return qo::PutResult{meta->e_tag, meta->version};
  }
  return result;
}

std::expected<std::unique_ptr<qo::MultipartUpload>, qo::Error> RetryingObjectStore::put_multipart(
    const qo::Path& location, const qo::MultipartOptions& options) {
  std::string put_id = new_put_id();
  qo::MultipartOptions sent = options;
  sent.attributes = with_put_id(options.attributes, put_id);
  auto upload = retry([&] { return inner_->put_multipart(location, sent); });
  if (!upload && refuses_attributes(upload.error())) {
    upload = retry([&] { return inner_->put_multipart(location, options); });
  }
  if (!upload) return std::unexpected(std::move(upload).error());
  return std::make_unique<RetryingMultipartUpload>(location, std::move(put_id), std::move(*upload),
                                                   shared_from_this());
}

std::expected<qo::GetResult, qo::Error> RetryingObjectStore::get(const qo::Path& location,
                                                                 const qo::GetOptions& options) {
  if (!options.range || options.head) return retry([&] { return inner_->get(location, options); });
  const qo::GetRange range = *options.range;
  return retry([&]() -> std::expected<qo::GetResult, qo::Error> {
    auto result = inner_->get(location, options);
    if (!result) return result;
    const std::uint64_t expected = expected_length(range, result->meta.size);
    if (result->body.size() != expected) {
      return std::unexpected(qo::Error::generic(
          "retrying_object_store",
          fmt::format("Size check failed: {} bytes read, but expected {} bytes (requested range truncated at "
                      "file size {})",
                      result->body.size(), expected, result->meta.size),
          location.str()));
    }
    return result;
  });
}

std::unique_ptr<qo::ListStream> RetryingObjectStore::list(const qo::Path& prefix, const std::optional<qo::Path>& offset) {
  auto listing = retry([&]() -> std::expected<std::vector<qo::ObjectMeta>, qo::Error> {
    auto stream = inner_->list(prefix, offset);
    std::vector<qo::ObjectMeta> objects;
    for (;;) {
      auto item = stream->next();
      if (!item) return std::unexpected(std::move(item).error());
      if (!*item) return objects;
      objects.push_back(std::move(**item));
    }
  });
  if (!listing) return qo::make_error_list_stream(std::move(listing).error());
  return qo::make_vector_list_stream(std::move(*listing));
}

std::expected<qo::ListResult, qo::Error> RetryingObjectStore::list_with_delimiter(const qo::Path& prefix) {
  return retry([&] { return inner_->list_with_delimiter(prefix); });
}

std::expected<void, qo::Error> RetryingObjectStore::delete_object(const qo::Path& location) {
  return retry([&] { return inner_->delete_object(location); });
}

}  // namespace voreldb
