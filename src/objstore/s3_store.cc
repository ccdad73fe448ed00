#include "objstore/s3_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <limits>

#include "base/try.h"

namespace quarn::objstore {
namespace {

constexpr const char* kStore = "s3";
constexpr std::string_view kMetaPrefix = "x-amz-meta-";
const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::expected<void, Error> check_object_path(const Path& location) {
  if (location.is_root()) return std::unexpected(Error::invalid_path("", "the root names no object"));
  return {};
}

// Keeps outside text printable and short inside our messages.
std::string sanitize(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 300)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return out;
}

std::string key_prefix(const Path& prefix) { return prefix.is_root() ? std::string() : prefix.str() + "/"; }

bool success(const http::Response& response) { return response.status >= 200 && response.status < 300; }

// Object metadata and attributes from the headers of a GET or HEAD answer.
std::expected<std::pair<ObjectMeta, Attributes>, Error> meta_from_headers(const http::Response& response,
                                                                          const Path& location) {
  ObjectMeta meta;
  meta.location = location;
  Attributes attributes;
  meta.e_tag = response.header("etag");
  meta.version = response.header("x-amz-version-id");
  if (auto modified = response.header("last-modified")) {
    auto time = s3::parse_http_date(*modified);
    if (!time) return std::unexpected(Error::generic(kStore, "bad Last-Modified: " + time.error(), location.str()));
    meta.last_modified = *time;
  }
  for (const auto& [name, value] : response.headers) {
    if (name.starts_with(kMetaPrefix)) attributes[name.substr(kMetaPrefix.size())] = value;
  }
  return std::pair{std::move(meta), std::move(attributes)};
}

struct ContentRange {
  std::uint64_t first;
  std::uint64_t last;
  std::uint64_t total;
};

// "bytes 0-9/443"
std::optional<ContentRange> parse_content_range(std::string_view text) {
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  std::size_t dash = text.find('-');
  std::size_t slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  auto first = s3::parse_u64(text.substr(0, dash));
  auto last = s3::parse_u64(text.substr(dash + 1, slash - dash - 1));
  auto total = s3::parse_u64(text.substr(slash + 1));
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

}  // namespace

std::expected<S3Config, Error> S3Config::from_env(std::string bucket, std::string region,
                                                  std::optional<std::string> endpoint, bool allow_http) {
  S3Config config;
  config.bucket = std::move(bucket);
  config.region = !region.empty() ? std::move(region) : env("AWS_REGION").value_or("us-east-1");
  if (!endpoint) endpoint = env("AWS_ENDPOINT_URL");
  config.endpoint = endpoint ? *endpoint : fmt::format("https://s3.{}.amazonaws.com", config.region);
  config.allow_http = allow_http;
  auto key_id = env("AWS_ACCESS_KEY_ID");
  auto secret = env("AWS_SECRET_ACCESS_KEY");
  if (!key_id || !secret) {
    return std::unexpected(Error(ErrorKind::Unauthenticated, kStore, "",
                                 "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY must both be set"));
  }
  config.credentials = Credentials{std::move(*key_id), std::move(*secret), env("AWS_SESSION_TOKEN")};
  return config;
}

std::expected<std::shared_ptr<S3Store>, Error> S3Store::open(S3Config config,
                                                             std::shared_ptr<const base::Clock> clock) {
  auto bad = [](std::string message) { return std::unexpected(Error::generic(kStore, std::move(message))); };
  if (config.bucket.empty() || config.bucket.find('/') != std::string::npos) {
    return bad(fmt::format("invalid bucket name `{}`", sanitize(config.bucket)));
  }
  std::string_view endpoint = config.endpoint;
  std::size_t scheme_end = endpoint.find("://");
  if (scheme_end == std::string_view::npos) return bad(fmt::format("endpoint `{}` has no scheme", sanitize(endpoint)));
  std::string_view scheme = endpoint.substr(0, scheme_end);
  if (scheme == "http") {
    if (!config.allow_http) return bad(fmt::format("endpoint `{}` is plain http, which is not allowed", sanitize(endpoint)));
  } else if (scheme != "https") {
    return bad(fmt::format("endpoint `{}` is neither http nor https", sanitize(endpoint)));
  }
  std::string_view rest = endpoint.substr(scheme_end + 3);
  std::size_t slash = rest.find('/');
  std::string host(rest.substr(0, slash));
  std::string base_path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  while (!base_path.empty() && base_path.back() == '/') base_path.pop_back();
  if (host.empty() || host.find_first_of("?#@ ") != std::string::npos) {
    return bad(fmt::format("endpoint `{}` has no valid host", sanitize(endpoint)));
  }
  std::string scheme_and_host = std::string(scheme) + "://" + host;
  return std::make_shared<S3Store>(std::move(config), std::move(scheme_and_host), std::move(host),
                                   std::move(base_path), std::move(clock));
}

S3Store::S3Store(S3Config config, std::string scheme_and_host, std::string host, std::string base_path,
                 std::shared_ptr<const base::Clock> clock)
    : config_(std::move(config)),
      scheme_and_host_(std::move(scheme_and_host)),
      host_(std::move(host)),
      base_path_(std::move(base_path)),
      clock_(clock ? std::move(clock) : std::make_shared<base::SystemClock>()),
      client_(http::Timeouts{config_.connect_timeout, config_.request_timeout}) {}

std::expected<http::Response, Error> S3Store::send(const Call& call) {
  // A line break in a value (an e-tag, say) would add header lines of its own.
  for (const auto& [name, value] : call.headers) {
    if (std::any_of(value.begin(), value.end(), [](char c) {
          auto byte = static_cast<unsigned char>(c);
          return byte < 0x20 || byte == 0x7F;
        })) {
      return std::unexpected(
          Error::not_supported(kStore, fmt::format("value of header {} holds a control character", name), call.key));
    }
  }
  SignableRequest signable;
  signable.method = call.method;
  signable.canonical_uri = base_path_ + "/" + uri_encode(config_.bucket, false);
  if (!call.key.empty()) signable.canonical_uri += "/" + uri_encode(call.key, true);
  signable.query = call.query;
  signable.headers = call.headers;
  signable.headers.emplace_back("host", host_);
  signable.payload_hash = call.body.empty() ? kEmptyHash : sha256_hex(call.body);
  sign_request(signable, config_.credentials, config_.region, "s3", clock_->now());

  http::Request request;
  request.method = call.method;
  request.url = scheme_and_host_ + signable.canonical_uri;
  std::string query = canonical_query(call.query);
  if (!query.empty()) request.url += "?" + query;
  request.headers = std::move(signable.headers);
  request.body = call.body;
  request.max_body = call.max_body;
  request.length_required = call.length_required;
  auto response = client_.send(request);
  if (!response) return std::unexpected(Error::generic(kStore, response.error(), call.key));
  return std::move(*response);
}

Error S3Store::error_for(const http::Response& response, const std::string& path) const {
  // Only the code and message of an error document are kept: S3 echoes the
  // string it signed, and that holds the session token.
  auto document = response.body.empty() ? std::nullopt : s3::parse_error_document(response.body_text());
  std::string code = document ? sanitize(document->code) : std::string();
  std::string detail = fmt::format("HTTP {}", response.status);
  if (document) detail += fmt::format(" {}: {}", code, sanitize(document->message));
  switch (response.status) {
    case 304:
      return Error::not_modified(kStore, path);
    case 401:
      return Error(ErrorKind::Unauthenticated, kStore, path, detail);
    case 403:
      if (code == "InvalidAccessKeyId" || code == "SignatureDoesNotMatch" || code == "ExpiredToken" ||
          code == "InvalidToken" || code == "TokenRefreshRequired") {
        return Error(ErrorKind::Unauthenticated, kStore, path, detail);
      }
      return Error(ErrorKind::PermissionDenied, kStore, path, detail);
    case 404:
      // A missing bucket is a configuration fault, not a missing object.
      if (code == "NoSuchBucket") {
        return Error(ErrorKind::BucketNotFound, kStore, path,
                     fmt::format("bucket `{}` does not exist ({})", config_.bucket, detail));
      }
      if (code == "NoSuchUpload") return Error::generic(kStore, detail, path);
      return Error::not_found(kStore, path);
    case 501:
      return Error::not_implemented(kStore, detail, path);
    default:
      return Error::generic(kStore, detail, path);
  }
}

std::expected<PutResult, Error> S3Store::put(const Path& location, Bytes payload, const PutOptions& options) {
  QUARN_TRY(check_object_path(location));
  QUARN_TRY(validate_attributes(options.attributes, kStore, location.str()));
  Call call{"PUT", location.str(), {}, {}, payload.view()};
  switch (options.mode.kind) {
    case PutMode::Kind::Overwrite:
      break;
    case PutMode::Kind::Create:
      call.headers.emplace_back("If-None-Match", "*");
      break;
    case PutMode::Kind::Update:
      // S3 conditions on the e-tag alone; a version id cannot be asked for.
      call.headers.emplace_back("If-Match", options.mode.expected.e_tag);
      break;
  }
  for (const auto& [name, value] : options.attributes) call.headers.emplace_back(std::string(kMetaPrefix) + name, value);
  auto response = QUARN_TRY(send(call));
  if (success(response)) return PutResult{response.header("etag"), response.header("x-amz-version-id")};
  Error error = error_for(response, location.str());
  if (response.status == 412) {
    if (options.mode.kind == PutMode::Kind::Create) return std::unexpected(Error::already_exists(kStore, location.str()));
    return std::unexpected(Error::precondition(kStore, location.str(), "object has another e-tag"));
  }
  if (options.mode.kind == PutMode::Kind::Update && error.kind() == ErrorKind::NotFound) {
    return std::unexpected(Error::precondition(kStore, location.str(), "object to update does not exist"));
  }
  return std::unexpected(std::move(error));
}

std::expected<GetResult, Error> S3Store::head_then_range(const Path& location, const GetOptions& options) {
  GetOptions head = options;
  head.head = true;
  head.range.reset();
  auto result = QUARN_TRY(get(location, head));
  result.range = {0, result.meta.size};
  if (options.range) result.range = QUARN_TRY(options.range->resolve(result.meta.size, kStore, location.str()));
  if (!options.head && result.range.first != result.range.second) {
    return std::unexpected(
        Error::generic(kStore, "server refused a range that lies within the object", location.str()));
  }
  return result;
}

std::expected<GetResult, Error> S3Store::get(const Path& location, const GetOptions& options) {
  QUARN_TRY(check_object_path(location));
  const std::string& path = location.str();
  Call call{options.head ? "HEAD" : "GET", path, {}, {}, {}};
  // The body is read up to the length asked for; a read whose length only
  // the object knows is bounded by the answer's Content-Length.
  call.max_body = std::numeric_limits<std::uint64_t>::max();
  call.length_required = true;
  std::optional<std::string> range_header;
  if (options.range && !options.head) {
    const GetRange& range = *options.range;
    switch (range.kind) {
      case GetRange::Kind::Bounded:
        if (range.start >= range.end) return head_then_range(location, options);  // empty or reversed
        range_header = fmt::format("bytes={}-{}", range.start, range.end - 1);
        call.max_body = range.end - range.start;
        call.length_required = false;
        break;
      case GetRange::Kind::Offset:
        range_header = fmt::format("bytes={}-", range.start);
        break;
      case GetRange::Kind::Suffix:
        if (range.length == 0) return head_then_range(location, options);
        range_header = fmt::format("bytes=-{}", range.length);
        call.max_body = range.length;
        call.length_required = false;
        break;
    }
  }
  if (range_header) call.headers.emplace_back("Range", *range_header);
  if (options.if_none_match) call.headers.emplace_back("If-None-Match", *options.if_none_match);
  auto response = QUARN_TRY(send(call));
  if (response.status == 416) return head_then_range(location, options);
  if (!success(response)) return std::unexpected(error_for(response, path));

  auto [meta, attributes] = QUARN_TRY(meta_from_headers(response, location));
  GetResult result;
  result.attributes = std::move(attributes);
  std::uint64_t body_size = response.body.size();
  if (response.status == 206) {
    if (!options.range || options.head) {
      return std::unexpected(Error::generic(kStore, "partial answer to a request without a range", path));
    }
    auto content_range = response.header("content-range");
    auto parsed = content_range ? parse_content_range(*content_range) : std::nullopt;
    if (!parsed) return std::unexpected(Error::generic(kStore, "partial answer without a valid Content-Range", path));
    meta.size = parsed->total;
    result.range = {parsed->first, parsed->last + 1};
    auto expected = options.range->resolve(meta.size, kStore, path);
    if (!expected || *expected != result.range || body_size != result.range.second - result.range.first) {
      return std::unexpected(Error::generic(
          kStore, fmt::format("answer holds bytes {}..{} ({} received) for range {}", parsed->first, parsed->last + 1,
                              body_size, *range_header),
          path));
    }
    result.body = Bytes(std::move(response.body));
  } else {
    auto length = response.header("content-length");
    auto size = length ? s3::parse_u64(*length) : std::nullopt;
    if (!size) return std::unexpected(Error::generic(kStore, "answer without a valid Content-Length", path));
    meta.size = *size;
    result.range = {0, meta.size};
    if (!options.head && body_size != meta.size) {
      return std::unexpected(
          Error::generic(kStore, fmt::format("body has {} bytes, Content-Length says {}", body_size, meta.size), path));
    }
    if (options.range) result.range = QUARN_TRY(options.range->resolve(meta.size, kStore, path));
    if (!options.head) {
      // The server sent the whole object (it may ignore ranges), no longer
      // than the bytes asked for: cut here.
      Bytes whole(std::move(response.body));
      result.body = whole.slice(result.range.first, result.range.second - result.range.first);
    }
  }
  result.meta = std::move(meta);
  return result;
}

std::expected<s3::ListPage, Error> S3Store::list_page(const std::string& prefix,
                                                      const std::optional<std::string>& start_after,
                                                      const std::optional<std::string>& token, bool delimited) {
  Call call{"GET", "", {{"list-type", "2"}}, {}, {}};
  if (!prefix.empty()) call.query.emplace_back("prefix", prefix);
  if (delimited) call.query.emplace_back("delimiter", "/");
  if (token) {
    call.query.emplace_back("continuation-token", *token);
  } else if (start_after) {
    call.query.emplace_back("start-after", *start_after);
  }
  auto response = QUARN_TRY(send(call));
  if (!success(response)) {
    Error error = error_for(response, prefix);
    // A 404 on a bucket listing never means "no objects".
    if (error.kind() == ErrorKind::NotFound) return std::unexpected(Error::generic(kStore, error.message(), prefix));
    return std::unexpected(std::move(error));
  }
  auto page = s3::parse_list_page(response.body_text());
  if (!page) return std::unexpected(Error::generic(kStore, "bad listing answer: " + page.error(), prefix));
  // A page that hands back the token it was asked with would be fetched forever.
  if (page->is_truncated && token && page->next_continuation_token == *token) {
    return std::unexpected(Error::generic(kStore, "bad listing answer: the continuation token did not advance", prefix));
  }
  return std::move(*page);
}

// Pulls ListObjectsV2 pages as the caller consumes items.
class S3ListStream final : public ListStream {
 public:
  S3ListStream(std::shared_ptr<S3Store> store, std::string prefix, std::optional<std::string> start_after)
      : store_(std::move(store)), prefix_(std::move(prefix)), start_after_(std::move(start_after)) {}

  std::expected<std::optional<ObjectMeta>, Error> next() override {
    while (true) {
      if (failed_) return std::nullopt;
      if (!buffer_.empty()) {
        ObjectMeta meta = std::move(buffer_.front());
        buffer_.pop_front();
        return meta;
      }
      if (done_) return std::nullopt;
      auto page = store_->list_page(prefix_, start_after_, token_, false);
      if (!page) {
        failed_ = true;
        return std::unexpected(std::move(page).error());
      }
      for (auto& object : page->objects) {
        // Keys that are no valid object path (written by other tools) are
        // not objects of ours.
        auto location = Path::parse(object.key);
        if (!location || location->is_root() || !object.key.starts_with(prefix_)) continue;
        buffer_.push_back(ObjectMeta{std::move(*location), object.last_modified, object.size, std::move(object.e_tag),
                                     std::nullopt});
      }
      done_ = !page->is_truncated;
      token_ = std::move(page->next_continuation_token);
    }
  }

 private:
  std::shared_ptr<S3Store> store_;
  std::string prefix_;
  std::optional<std::string> start_after_;
  std::optional<std::string> token_;
  std::deque<ObjectMeta> buffer_;
  bool done_ = false;
  bool failed_ = false;
};

std::unique_ptr<ListStream> S3Store::list(const Path& prefix, const std::optional<Path>& offset) {
  std::optional<std::string> start_after;
  if (offset) start_after = offset->str();
  return std::make_unique<S3ListStream>(shared_from_this(), key_prefix(prefix), std::move(start_after));
}

std::expected<ListResult, Error> S3Store::list_with_delimiter(const Path& prefix) {
  std::string key = key_prefix(prefix);
  ListResult result;
  std::optional<std::string> token;
  while (true) {
    auto page = QUARN_TRY(list_page(key, std::nullopt, token, true));
    for (auto& object : page.objects) {
      auto location = Path::parse(object.key);
      if (!location || location->is_root() || !object.key.starts_with(key)) continue;
      result.objects.push_back(
          ObjectMeta{std::move(*location), object.last_modified, object.size, std::move(object.e_tag), std::nullopt});
    }
    for (std::string& common : page.common_prefixes) {
      if (!common.ends_with('/')) continue;
      common.pop_back();
      auto location = Path::parse(common);
      if (location && !location->is_root() && common.starts_with(key)) {
        result.common_prefixes.push_back(std::move(*location));
      }
    }
    if (!page.is_truncated) break;
    token = std::move(page.next_continuation_token);
  }
  // S3 orders "sub/" texts; as paths "a" comes before "a-b".
  std::sort(result.common_prefixes.begin(), result.common_prefixes.end());
  return result;
}

std::expected<void, Error> S3Store::delete_object(const Path& location) {
  QUARN_TRY(check_object_path(location));
  auto response = QUARN_TRY(send(Call{"DELETE", location.str(), {}, {}, {}}));
  if (success(response)) return {};
  Error error = error_for(response, location.str());
  if (error.kind() == ErrorKind::NotFound) return {};
  return std::unexpected(std::move(error));
}

// One multipart upload; part e-tags are kept until completion. S3 keeps the
// parts of an upload, invisible to listings, until it is completed or
// aborted: dropping an unfinished one aborts it.
class S3Upload final : public MultipartUpload {
 public:
  S3Upload(std::shared_ptr<S3Store> store, Path location, std::string upload_id)
      : store_(std::move(store)), location_(std::move(location)), upload_id_(std::move(upload_id)) {}

  ~S3Upload() override {
    if (finished_) return;
    // Nobody is left to hear of a failure: the abort is best effort.
    try {
      (void)abort();
    } catch (const std::bad_alloc&) {
    }
  }

  std::expected<void, Error> put_part(Bytes data) override {
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      index = e_tags_.size();
      e_tags_.emplace_back();
    }
    S3Store::Call call{"PUT", location_.str(), {{"partNumber", std::to_string(index + 1)}, {"uploadId", upload_id_}},
                       {}, data.view()};
    auto response = store_->send(call);
    std::optional<std::string> e_tag;
    std::optional<Error> error;
    if (!response) {
      error = std::move(response).error();
    } else if (!success(*response)) {
      error = store_->error_for(*response, location_.str());
    } else if (!(e_tag = response->header("etag"))) {
      error = Error::generic(kStore, "part answer without an ETag", location_.str());
    }
    std::lock_guard lock(mutex_);
    if (error) {
      failed_ = true;
      return std::unexpected(std::move(*error));
    }
    e_tags_[index] = std::move(*e_tag);
    return {};
  }

  std::expected<PutResult, Error> complete() override {
    std::string body = "<CompleteMultipartUpload>";
    {
      std::lock_guard lock(mutex_);
      if (failed_) return std::unexpected(Error::generic(kStore, "multipart upload has a failed part", location_.str()));
      if (e_tags_.empty()) {
        // S3 refuses a completion without parts: upload one empty part.
        body.clear();
      }
      for (std::size_t i = 0; i < e_tags_.size(); ++i) {
        body += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>{}</ETag></Part>", i + 1,
                            escape(e_tags_[i]));
      }
    }
    if (body.empty()) {
      QUARN_TRY(put_part(Bytes()));
      return complete();
    }
    body += "</CompleteMultipartUpload>";
    S3Store::Call call{"POST", location_.str(), {{"uploadId", upload_id_}}, {{"Content-Type", "application/xml"}},
                       base::as_bytes(body)};
    auto response = QUARN_TRY(store_->send(call));
    if (!success(response)) return std::unexpected(store_->error_for(response, location_.str()));
    auto e_tag = s3::parse_complete_result(response.body_text());
    if (!e_tag) {
      return std::unexpected(Error::generic(kStore, "completing the upload failed: " + sanitize(e_tag.error()),
                                            location_.str()));
    }
    finished_ = true;
    return PutResult{*e_tag, response.header("x-amz-version-id")};
  }

  std::expected<void, Error> abort() override {
    auto response = QUARN_TRY(store_->send(S3Store::Call{"DELETE", location_.str(), {{"uploadId", upload_id_}}, {}, {}}));
    if (success(response)) {
      finished_ = true;
      return {};
    }
    return std::unexpected(store_->error_for(response, location_.str()));
  }

 private:
  static std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
      }
    }
    return out;
  }

  std::shared_ptr<S3Store> store_;
  Path location_;
  std::string upload_id_;
  std::mutex mutex_;
  // Guarded by mutex_: part e-tags by part number - 1, and whether one failed.
  std::vector<std::string> e_tags_;
  bool failed_ = false;
  // Completed or aborted; complete() and abort() run alone (no part is in
  // flight then).
  bool finished_ = false;
};

std::expected<std::unique_ptr<MultipartUpload>, Error> S3Store::put_multipart(const Path& location,
                                                                              const MultipartOptions& options) {
  QUARN_TRY(check_object_path(location));
  QUARN_TRY(validate_attributes(options.attributes, kStore, location.str()));
  Call call{"POST", location.str(), {{"uploads", ""}}, {}, {}};
  for (const auto& [name, value] : options.attributes) call.headers.emplace_back(std::string(kMetaPrefix) + name, value);
  auto response = QUARN_TRY(send(call));
  if (!success(response)) return std::unexpected(error_for(response, location.str()));
  auto upload_id = s3::parse_upload_id(response.body_text());
  if (!upload_id) {
    return std::unexpected(Error::generic(kStore, "bad answer to starting an upload: " + upload_id.error(), location.str()));
  }
  return std::make_unique<S3Upload>(shared_from_this(), location, std::move(*upload_id));
}

}  // namespace quarn::objstore
