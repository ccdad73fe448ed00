// An object store in an S3-compatible bucket.
//
// Speaks path-style requests (endpoint/bucket/key) signed with SigV4 to any
// S3-compatible endpoint. Conditional puts use If-None-Match: * (create) and
// If-Match (update); attributes travel as x-amz-meta-* headers; listings use
// ListObjectsV2 page by page. Every request has a connect and a total
// timeout. Credentials and signatures appear in no error message and no log;
// error documents contribute only their code and message.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "objstore/http_client.h"
#include "objstore/object_store.h"
#include "objstore/s3_signer.h"
#include "objstore/s3_xml.h"

namespace quarn::objstore {

struct S3Config {
  std::string bucket;
  std::string region;
  // "https://host[:port][/path]"; http only with allow_http.
  std::string endpoint;
  bool allow_http = false;
  Credentials credentials;
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds request_timeout{60000};

  // A configuration for `bucket` with the caller's region, endpoint and
  // allow_http, completed from the environment: credentials from
  // AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN; an empty
  // region from AWS_REGION (else "us-east-1"); no endpoint from
  // AWS_ENDPOINT_URL (else the region's AWS endpoint).
  static std::expected<S3Config, Error> from_env(std::string bucket, std::string region,
                                                 std::optional<std::string> endpoint, bool allow_http);
};

class S3Store final : public ObjectStore, public std::enable_shared_from_this<S3Store> {
 public:
  // Checks the configuration; makes no request.
  static std::expected<std::shared_ptr<S3Store>, Error> open(S3Config config,
                                                             std::shared_ptr<const base::Clock> clock = nullptr);

  std::string display_name() const override { return "S3(" + config_.bucket + ")"; }
  using ObjectStore::get;
  using ObjectStore::put;
  std::expected<PutResult, Error> put(const Path& location, Bytes payload, const PutOptions& options) override;
  std::expected<std::unique_ptr<MultipartUpload>, Error> put_multipart(const Path& location,
                                                                       const MultipartOptions& options) override;
  std::expected<GetResult, Error> get(const Path& location, const GetOptions& options) override;
  std::unique_ptr<ListStream> list(const Path& prefix, const std::optional<Path>& offset) override;
  std::expected<ListResult, Error> list_with_delimiter(const Path& prefix) override;
  std::expected<void, Error> delete_object(const Path& location) override;

  // Private to construction through open().
  S3Store(S3Config config, std::string scheme_and_host, std::string host, std::string base_path,
          std::shared_ptr<const base::Clock> clock);

 private:
  friend class S3Upload;
  friend class S3ListStream;

  struct Call {
    std::string method;
    std::string key;  // empty: the bucket itself
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::pair<std::string, std::string>> headers;
    base::ByteView body;
    // Limits of a success answer's body (answer documents by default).
    std::uint64_t max_body = http::kMaxDocumentBody;
    bool length_required = false;
  };
  // Signs and sends one request; a transport failure is a generic error.
  std::expected<http::Response, Error> send(const Call& call);
  // The error for a response that is no success.
  Error error_for(const http::Response& response, const std::string& path) const;
  std::expected<GetResult, Error> head_then_range(const Path& location, const GetOptions& options);
  std::expected<s3::ListPage, Error> list_page(const std::string& prefix, const std::optional<std::string>& start_after,
                                               const std::optional<std::string>& token, bool delimited);

  // Constant after construction.
  S3Config config_;
  std::string scheme_and_host_;  // "http://127.0.0.1:9000"
  std::string host_;             // "127.0.0.1:9000"
  std::string base_path_;        // "" or "/path" of the endpoint
  std::shared_ptr<const base::Clock> clock_;
  http::Client client_;
};

}  // namespace quarn::objstore
