// A small blocking HTTP client over libcurl for the S3 store.
//
// Connections are reused: finished handles go back to a pool and keep their
// connections open. Nothing here logs; transport errors are returned as
// messages that never hold request headers.
//
// Answer bodies are read against limits, never without bound: a success
// answer (2xx) holds at most the request's `max_body` bytes, any other answer
// (an error document) at most kMaxDocumentBody, and neither more than its
// announced Content-Length. A body that would pass its limit ends the
// transfer at once with an error, before the bytes are kept.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/failpoint.h"

namespace quarn::objstore::http {

// The default limit of an answer body: enough for any answer document (an
// S3 listing page is below 2 MiB).
inline constexpr std::uint64_t kMaxDocumentBody = 16 * 1024 * 1024;

struct Request {
  std::string method;  // GET, HEAD, PUT, POST or DELETE
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  base::ByteView body;
  // The most body bytes a success answer may hold.
  std::uint64_t max_body = kMaxDocumentBody;
  // Whether a success answer's body must announce its Content-Length (for
  // reads whose length only the answer knows).
  bool length_required = false;
};

struct Response {
  long status = 0;
  // Names in lower case, in arrival order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;

  std::optional<std::string> header(std::string_view lower_name) const;
  std::string_view body_text() const { return {reinterpret_cast<const char*>(body.data()), body.size()}; }
};

struct Timeouts {
  std::chrono::milliseconds connect{5000};
  // The whole exchange, body included.
  std::chrono::milliseconds request{60000};
};

// Failpoints of the client, for tests of its failure paths:
// "http_client_easy_init" and "http_client_slist_append" make those libcurl
// calls fail; "http_client_body" makes keeping body bytes run out of memory.
class Client {
 public:
  explicit Client(Timeouts timeouts, std::shared_ptr<base::FailPointRegistry> failpoints = nullptr);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The response, whatever its status, or a transport error message
  // (connection refused, timeout, truncated body, body past its limit, ...).
  std::expected<Response, std::string> send(const Request& request);

  // Handles waiting in the pool; every send gives its handle back.
  std::size_t pooled_handles() const;

 private:
  class Lease;
  std::expected<void*, std::string> take_handle();
  void give_back(void* handle) noexcept;

  const Timeouts timeouts_;
  const std::shared_ptr<base::FailPointRegistry> failpoints_;  // optional
  mutable std::mutex mutex_;
  std::vector<void*> idle_;  // guarded by mutex_
};

}  // namespace quarn::objstore::http
