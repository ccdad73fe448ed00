#include "objstore/http_client.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#include "base/program_fault.h"

namespace quarn::objstore::http {
namespace {

void global_init() {
  static const bool initialised = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) base::program_fault("curl_global_init failed");
    return true;
  }();
  (void)initialised;
}

// Why a callback ended the transfer.
enum class Stop { None, AnnouncedTooLong, TooLong, LengthMissing, OutOfMemory, Failed };

struct Exchange {
  const Request* request = nullptr;
  base::FailPointRegistry* failpoints = nullptr;  // optional
  std::size_t sent = 0;
  Response response{};
  // Of the final answer, from its status line and headers.
  std::optional<std::uint64_t> content_length{};
  Stop stop = Stop::None;
  std::uint64_t limit = 0;  // the limit a body passed
  char failure[128] = {};   // the exception text of Stop::Failed
};

bool is_success(long status) { return status >= 200 && status < 300; }

// Runs the body of a libcurl callback. No exception may unwind through
// libcurl's C frames: one ends the transfer (the callback answers
// `abort_value`), and its text is kept without allocating.
template <typename Body>
std::size_t guarded(Exchange& exchange, std::size_t abort_value, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    exchange.stop = Stop::OutOfMemory;
  } catch (const std::exception& error) {
    exchange.stop = Stop::Failed;
    std::strncpy(exchange.failure, error.what(), sizeof(exchange.failure) - 1);
  } catch (...) {
    exchange.stop = Stop::Failed;
    std::strncpy(exchange.failure, "unknown exception", sizeof(exchange.failure) - 1);
  }
  return abort_value;
}

// Keeps body bytes within the limit of the answer; 0 ends the transfer.
std::size_t keep_body(Exchange& exchange, const std::uint8_t* bytes, std::size_t n) {
  Response& response = exchange.response;
  const bool success = is_success(response.status);
  std::uint64_t limit = success ? exchange.request->max_body : kMaxDocumentBody;
  if (exchange.content_length) {
    if (*exchange.content_length > limit) {
      exchange.stop = Stop::AnnouncedTooLong;
      exchange.limit = limit;
      return 0;
    }
    limit = *exchange.content_length;
  } else if (success && exchange.request->length_required) {
    exchange.stop = Stop::LengthMissing;
    return 0;
  }
  if (n > limit - std::min<std::uint64_t>(limit, response.body.size())) {
    exchange.stop = Stop::TooLong;
    exchange.limit = limit;
    return 0;
  }
  if (exchange.failpoints && !exchange.failpoints->eval("http_client_body")) throw std::bad_alloc();
  response.body.insert(response.body.end(), bytes, bytes + n);
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  return guarded(exchange, 0, [&] {
    return keep_body(exchange, reinterpret_cast<const std::uint8_t*>(data), size * count);
  });
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void keep_header(Exchange& exchange, std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after "100 Continue", say): earlier headers were
    // those of an interim response.
    exchange.response.headers.clear();
    exchange.content_length.reset();
    std::size_t space = line.find(' ');
    auto status = space == std::string_view::npos ? std::nullopt : parse_decimal(line.substr(space + 1, 3));
    exchange.response.status = status ? static_cast<long>(*status) : 0;
    return;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string name(line.substr(0, colon));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // A Content-Length that is no number bounds nothing; libcurl refuses it.
  if (name == "content-length") exchange.content_length = parse_decimal(value);
  exchange.response.headers.emplace_back(std::move(name), std::string(value));
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  return guarded(exchange, 0, [&] {
    keep_header(exchange, std::string_view(data, size * count));
    return size * count;
  });
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  return guarded(exchange, CURL_READFUNC_ABORT, [&] {
    base::ByteView body = exchange.request->body;
    std::size_t n = std::min(size * count, body.size() - exchange.sent);
    std::memcpy(buffer, body.data() + exchange.sent, n);
    exchange.sent += n;
    return n;
  });
}

// Why the transfer ended early, when a callback ended it.
std::optional<std::string> stop_reason(const Exchange& exchange) {
  switch (exchange.stop) {
    case Stop::None:
      return std::nullopt;
    case Stop::AnnouncedTooLong:
      return fmt::format("answer body of {} bytes is longer than the {} bytes expected", *exchange.content_length,
                         exchange.limit);
    case Stop::TooLong:
      return fmt::format("answer body is longer than the {} bytes expected", exchange.limit);
    case Stop::LengthMissing:
      return std::string("answer body has no Content-Length");
    case Stop::OutOfMemory:
      return std::string("out of memory while reading the answer");
    case Stop::Failed:
      return fmt::format("reading the answer failed: {}", exchange.failure);
  }
  return std::nullopt;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::optional<std::string> Response::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

// A handle taken from the pool for one exchange; it goes back reset (no
// pointer into the exchange's frame kept) however the exchange ends.
class Client::Lease {
 public:
  Lease(Client& client, CURL* handle) : client_(client), handle_(handle) {}
  ~Lease() {
    curl_easy_reset(handle_);
    client_.give_back(handle_);
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  CURL* get() const { return handle_; }

 private:
  Client& client_;
  CURL* handle_;
};

Client::Client(Timeouts timeouts, std::shared_ptr<base::FailPointRegistry> failpoints)
    : timeouts_(timeouts), failpoints_(std::move(failpoints)) {
  global_init();
}

Client::~Client() {
  for (void* handle : idle_) curl_easy_cleanup(static_cast<CURL*>(handle));
}

std::size_t Client::pooled_handles() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::expected<void*, std::string> Client::take_handle() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      void* handle = idle_.back();
      idle_.pop_back();
      return handle;
    }
  }
  CURL* handle = failpoints_ && !failpoints_->eval("http_client_easy_init") ? nullptr : curl_easy_init();
  if (handle == nullptr) return std::unexpected(std::string("cannot create a libcurl handle"));
  return handle;
}

void Client::give_back(void* handle) noexcept {
  try {
    std::lock_guard lock(mutex_);
    idle_.push_back(handle);
  } catch (...) {
    // No room in the pool: the handle and its connection are closed instead.
    curl_easy_cleanup(static_cast<CURL*>(handle));
  }
}

std::expected<Response, std::string> Client::send(const Request& request) {
  auto failed = [&](std::string_view detail) {
    return std::unexpected(fmt::format("{} {} failed: {}", request.method, request.url, detail));
  };
  auto taken = take_handle();
  if (!taken) return failed(taken.error());
  Lease lease(*this, static_cast<CURL*>(*taken));
  CURL* curl = lease.get();
  Exchange exchange{.request = &request, .failpoints = failpoints_.get()};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* appended = failpoints_ && !failpoints_->eval("http_client_slist_append")
                               ? nullptr
                               : curl_slist_append(headers.get(), line.c_str());
    if (appended == nullptr) return false;
    (void)headers.release();
    headers.reset(appended);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (!add_header(name + ": " + value)) return failed("cannot build the request headers");
  }
  // No "Expect: 100-continue" round trip before bodies.
  if (!add_header("Expect:")) return failed("cannot build the request headers");
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.request.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method == "PUT") {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    const char* fields = request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, fields);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (auto reason = stop_reason(exchange)) return failed(*reason);
  if (code != CURLE_OK) {
    std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    if (code == CURLE_OPERATION_TIMEDOUT) {
      return std::unexpected(fmt::format("{} {} timed out: {}", request.method, request.url, detail));
    }
    return failed(detail);
  }
  exchange.response.status = status;
  return std::move(exchange.response);
}

}  // namespace quarn::objstore::http
