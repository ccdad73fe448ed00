// A small blocking HTTP client over libcurl for the S3 store.
//
// Connections are reused: finished handles go back to a pool and keep their
// connections open. Nothing here logs; transport errors are returned as
// messages that never hold request headers.
//
// Thread-safety: safe for concurrent access.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace quarn::objstore::http {

struct Request {
  std::string method;  // GET, HEAD, PUT, POST or DELETE
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  base::ByteView body;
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

class Client {
 public:
  explicit Client(Timeouts timeouts);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The response, whatever its status, or a transport error message
  // (connection refused, timeout, truncated body, ...).
  std::expected<Response, std::string> send(const Request& request);

 private:
  void* take_handle();
  void give_back(void* handle);

  const Timeouts timeouts_;
  std::mutex mutex_;
  std::vector<void*> idle_;  // guarded by mutex_
};

}  // namespace quarn::objstore::http
