// The S3 store against a scripted HTTP server on loopback: bad answers (error
// documents, 5xx, truncated bodies, garbage, silence) give typed errors, and
// no secret reaches a request line or an error message.

#include "objstore/s3_store.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <thread>

namespace quarn::objstore {
namespace {

using base::Bytes;

// Answers each connection with the next scripted response (the last one
// repeats), then closes it. An empty response means: never answer.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::string> responses) : responses_(std::move(responses)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t length = sizeof(address);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~ScriptedServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
    for (int fd : hanging_) ::close(fd);
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (std::size_t next = 0;; ++next) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::string request = read_request(fd);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const std::string& response = responses_[std::min(next, responses_.size() - 1)];
      if (response.empty()) {
        hanging_.push_back(fd);
        continue;
      }
      std::size_t sent = 0;
      while (sent < response.size()) {
        ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
      char drain[1024];
      while (::recv(fd, drain, sizeof(drain), 0) > 0) {
      }
      ::close(fd);
    }
  }

  // The request head and body.
  static std::string read_request(int fd) {
    std::string data;
    char buffer[4096];
    std::size_t body_length = 0;
    std::size_t head_end = std::string::npos;
    while (true) {
      if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
        head_end += 4;
        std::string lower;
        for (char c : data.substr(0, head_end)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t at = lower.find("content-length:");
        if (at != std::string::npos) body_length = std::strtoul(lower.c_str() + at + 15, nullptr, 10);
      }
      if (head_end != std::string::npos && data.size() >= head_end + body_length) return data;
      ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) return data;
      data.append(buffer, static_cast<std::size_t>(n));
    }
  }

  std::vector<std::string> responses_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<int> hanging_;  // serve thread only, then the destructor
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;  // guarded by mutex_
};

std::string http_response(std::string status, std::string body, std::string extra_headers = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

// An answer whose body comes in chunks, so that no Content-Length bounds it.
std::string chunked_response(std::string status, const std::string& body, std::string extra_headers = "") {
  return "HTTP/1.1 " + status + "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n" + extra_headers +
         "\r\n" + fmt::format("{:x}\r\n", body.size()) + body + "\r\n0\r\n\r\n";
}

std::string error_document(std::string status, std::string code, std::string extra = "") {
  return http_response(std::move(status),
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code +
                           "</Code><Message>message of " + code + "</Message>" + extra + "</Error>",
                       "Content-Type: application/xml\r\n");
}

constexpr const char* kSecret = "SECRETKEY-never-shown";
constexpr const char* kToken = "SESSIONTOKEN-never-shown";

std::shared_ptr<S3Store> store_for(const std::string& endpoint,
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
  S3Config config;
  config.bucket = "bucket";
  config.region = "us-east-1";
  config.endpoint = endpoint;
  config.allow_http = true;
  config.credentials = Credentials{"AKIDEXAMPLE", kSecret, kToken};
  config.request_timeout = timeout;
  return *S3Store::open(std::move(config));
}

Path P(std::string_view text) { return *Path::parse(text); }

enum class Call { Get, Head, GetRange, PutCreate, PutUpdate, Put, List, ListDelimited, Delete };

std::optional<Error> run(ObjectStore& store, Call call) {
  auto error_of = [](auto result) -> std::optional<Error> {
    if (result) return std::nullopt;
    return result.error();
  };
  PutOptions options;
  switch (call) {
    case Call::Get: return error_of(store.get(P("dir/key")));
    case Call::Head: return error_of(store.head(P("dir/key")));
    case Call::GetRange: return error_of(store.get_range(P("dir/key"), 2, 7));
    case Call::PutCreate:
      options.mode = PutMode::create();
      return error_of(store.put(P("dir/key"), Bytes::from_string("x"), options));
    case Call::PutUpdate:
      options.mode = PutMode::update({"\"etag\"", std::nullopt});
      return error_of(store.put(P("dir/key"), Bytes::from_string("x"), options));
    case Call::Put: return error_of(store.put(P("dir/key"), Bytes::from_string("x")));
    case Call::List: return error_of(store.list_all(P("dir")));
    case Call::ListDelimited: return error_of(store.list_with_delimiter(P("dir")));
    case Call::Delete: return error_of(store.delete_object(P("dir/key")));
  }
  return std::nullopt;
}

TEST(S3Store, BadAnswersGiveTypedErrors) {
  struct Case {
    const char* name;
    Call call;
    std::string response;
    ErrorKind kind;
    const char* message_part;
  };
  const std::string object_headers = "ETag: \"abc\"\r\nLast-Modified: Wed, 21 Oct 2015 07:28:00 GMT\r\n";
  const Case cases[] = {
      {"500 error document", Call::Get, error_document("500 Internal Server Error", "InternalError"),
       ErrorKind::Generic, "HTTP 500 InternalError: message of InternalError"},
      {"503 slow down", Call::Put, error_document("503 Slow Down", "SlowDown"), ErrorKind::Generic, "HTTP 503 SlowDown"},
      {"502 with an HTML body", Call::Get, http_response("502 Bad Gateway", "<html><body>bad</body></html>"),
       ErrorKind::Generic, "HTTP 502"},
      {"access denied", Call::Get, error_document("403 Forbidden", "AccessDenied"), ErrorKind::PermissionDenied,
       "AccessDenied"},
      {"bad signature", Call::Get,
       error_document("403 Forbidden", "SignatureDoesNotMatch",
                      std::string("<StringToSign>AWS4-HMAC-SHA256 x-amz-security-token:") + kToken +
                          "</StringToSign><SignatureProvided>deadbeef</SignatureProvided>"),
       ErrorKind::Unauthenticated, "SignatureDoesNotMatch"},
      {"401", Call::Get, http_response("401 Unauthorized", ""), ErrorKind::Unauthenticated, "HTTP 401"},
      {"missing key", Call::Get, error_document("404 Not Found", "NoSuchKey"), ErrorKind::NotFound, "not found"},
      {"missing key on head", Call::Head, http_response("404 Not Found", ""), ErrorKind::NotFound, "not found"},
      {"missing bucket", Call::Get, error_document("404 Not Found", "NoSuchBucket"), ErrorKind::BucketNotFound,
       "bucket `bucket` does not exist"},
      {"missing bucket on list", Call::List, error_document("404 Not Found", "NoSuchBucket"),
       ErrorKind::BucketNotFound, "does not exist"},
      {"missing bucket on delete", Call::Delete, error_document("404 Not Found", "NoSuchBucket"),
       ErrorKind::BucketNotFound, "does not exist"},
      {"not implemented", Call::Put, error_document("501 Not Implemented", "NotImplemented"),
       ErrorKind::NotImplemented, "NotImplemented"},
      {"truncated body", Call::Get,
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n" + object_headers + "\r\n0123456789",
       ErrorKind::Generic, "failed"},
      {"body without length", Call::Get, "HTTP/1.1 200 OK\r\nConnection: close\r\n" + object_headers + "\r\nabc",
       ErrorKind::Generic, "Content-Length"},
      {"bad date", Call::Get, http_response("200 OK", "abc", "Last-Modified: yesterday\r\n"), ErrorKind::Generic,
       "Last-Modified"},
      {"range answer for other bytes", Call::GetRange,
       http_response("206 Partial Content", "01234", "Content-Range: bytes 0-4/10\r\n"), ErrorKind::Generic,
       "answer holds bytes 0..5"},
      {"range answer too short", Call::GetRange,
       http_response("206 Partial Content", "234", "Content-Range: bytes 2-6/10\r\n"), ErrorKind::Generic,
       "3 received"},
      {"range answer without Content-Range", Call::GetRange, http_response("206 Partial Content", "23456"),
       ErrorKind::Generic, "Content-Range"},
      {"not HTTP at all", Call::Get, "SSH-2.0-OpenSSH_9.2\r\n\r\n", ErrorKind::Generic, "failed"},
      {"malformed listing", Call::List, http_response("200 OK", "<ListBucketResult><Contents><Key>"),
       ErrorKind::Generic, "malformed XML"},
      {"listing of another document", Call::ListDelimited, http_response("200 OK", "<html/>"), ErrorKind::Generic,
       "no ListBucketResult"},
      {"create finds the object", Call::PutCreate, error_document("412 Precondition Failed", "PreconditionFailed"),
       ErrorKind::AlreadyExists, "already exists"},
      {"update finds another version", Call::PutUpdate,
       error_document("412 Precondition Failed", "PreconditionFailed"), ErrorKind::Precondition, "another e-tag"},
      {"update finds no object", Call::PutUpdate, error_document("404 Not Found", "NoSuchKey"), ErrorKind::Precondition,
       "does not exist"},
      {"concurrent conditional write", Call::PutCreate, error_document("409 Conflict", "ConditionalRequestConflict"),
       ErrorKind::Generic, "409"},
      // Bodies past what was asked for end the transfer instead of filling memory.
      {"range ignored: the whole object announced", Call::GetRange,
       http_response("200 OK", std::string(1 << 20, 'x'), object_headers), ErrorKind::Generic,
       "answer body of 1048576 bytes is longer than the 5 bytes expected"},
      {"range ignored: the whole object chunked", Call::GetRange,
       chunked_response("200 OK", std::string(1 << 20, 'x'), object_headers), ErrorKind::Generic,
       "answer body is longer than the 5 bytes expected"},
      {"range answer longer than its range", Call::GetRange,
       chunked_response("206 Partial Content", std::string(64, 'x'), "Content-Range: bytes 2-6/10\r\n"),
       ErrorKind::Generic, "longer than the 5 bytes expected"},
      {"whole object without a length", Call::Get, chunked_response("200 OK", "abc", object_headers),
       ErrorKind::Generic, "answer body has no Content-Length"},
      {"listing past the document limit", Call::List,
       chunked_response("200 OK", "<ListBucketResult>" + std::string(17 << 20, ' ') + "</ListBucketResult>"),
       ErrorKind::Generic, "answer body is longer than the 16777216 bytes expected"},
      {"error document past the document limit", Call::GetRange,
       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 17000000\r\nConnection: close\r\n\r\n<Error>",
       ErrorKind::Generic, "answer body of 17000000 bytes is longer than the 16777216 bytes expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({c.response});
    auto store = store_for(server.endpoint());
    auto error = run(*store, c.call);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), c.kind) << error->to_string();
    EXPECT_NE(error->to_string().find(c.message_part), std::string::npos) << error->to_string();
    EXPECT_EQ(error->to_string().find("SESSIONTOKEN"), std::string::npos) << error->to_string();
    EXPECT_EQ(error->to_string().find("SECRETKEY"), std::string::npos) << error->to_string();
    EXPECT_EQ(error->to_string().find("deadbeef"), std::string::npos) << error->to_string();
  }
}

TEST(S3Store, WholeObjectWithinTheRangeIsCut) {
  // A server that ignores Range may still answer an object no longer than
  // the bytes asked for.
  ScriptedServer server({http_response("200 OK", "0123456789")});
  auto store = store_for(server.endpoint());
  auto got = store->get_range(P("k"), 2, 20);
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_EQ(got->as_string_view(), "23456789");
}

// The client's own failure paths, driven by its failpoints: each is an error
// value, and the handle goes back to the pool for the next request.
TEST(HttpClient, FailuresAreErrorsAndHandlesReturnToThePool) {
  struct Case {
    const char* point;
    const char* message_part;
    std::size_t pooled;
  };
  const Case cases[] = {
      {"http_client_easy_init", "cannot create a libcurl handle", 0},
      {"http_client_slist_append", "cannot build the request headers", 1},
      {"http_client_body", "out of memory while reading the answer", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    ScriptedServer server({http_response("200 OK", "body")});
    auto failpoints = std::make_shared<base::FailPointRegistry>();
    http::Client client(http::Timeouts{}, failpoints);
    http::Request request{"GET", server.endpoint() + "/bucket/key", {{"x-amz-date", "20150830T123600Z"}}, {}};
    failpoints->return_error(c.point, "injected", 1);
    auto failed = client.send(request);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find(c.message_part), std::string::npos) << failed.error();
    EXPECT_EQ(client.pooled_handles(), c.pooled);
    auto sent = client.send(request);
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_EQ(sent->body_text(), "body");
    EXPECT_EQ(client.pooled_handles(), 1u);
  }
}

TEST(S3Store, RequestsAreSignedPathStyleWithoutTheSecret) {
  ScriptedServer server({http_response("200 OK", "", "ETag: \"e1\"\r\n")});
  auto store = store_for(server.endpoint() + "/base/");
  PutOptions options;
  options.mode = PutMode::create();
  options.attributes = {{"voreldbputid", "01ARZ3NDEKTSV4RRFFQ69G5FAV"}};
  auto put = store->put(P("dir/a b+c"), Bytes::from_string("payload"), options);
  ASSERT_TRUE(put.has_value()) << put.error().to_string();
  EXPECT_EQ(put->e_tag, "\"e1\"");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& request = requests[0];
  EXPECT_TRUE(request.starts_with("PUT /base/bucket/dir/a%20b%2Bc HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("If-None-Match: *\r\n"), std::string::npos);
  EXPECT_NE(request.find("x-amz-meta-voreldbputid: 01ARZ3NDEKTSV4RRFFQ69G5FAV\r\n"), std::string::npos);
  EXPECT_NE(request.find("Authorization: AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/"), std::string::npos);
  EXPECT_NE(request.find("x-amz-security-token: SESSIONTOKEN-never-shown\r\n"), std::string::npos);
  EXPECT_EQ(request.find("SECRETKEY"), std::string::npos);
  EXPECT_TRUE(request.ends_with("\r\n\r\npayload"));
}

TEST(S3Store, CompletionFailingAfterItsStatusIsAnError) {
  ScriptedServer server({
      http_response("200 OK", "<InitiateMultipartUploadResult><UploadId>up1</UploadId></InitiateMultipartUploadResult>"),
      http_response("200 OK", "", "ETag: \"p1\"\r\n"),
      http_response("200 OK", "<Error><Code>InternalError</Code><Message>try again</Message></Error>"),
  });
  auto store = store_for(server.endpoint());
  auto upload = store->put_multipart(P("mp"), {});
  ASSERT_TRUE(upload.has_value()) << upload.error().to_string();
  ASSERT_TRUE((*upload)->put_part(Bytes::from_string("part")).has_value());
  auto done = (*upload)->complete();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind(), ErrorKind::Generic);
  EXPECT_NE(done.error().message().find("InternalError: try again"), std::string::npos);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[1].starts_with("PUT /bucket/mp?partNumber=1&uploadId=up1 ")) << requests[1];
  EXPECT_NE(requests[2].find("<Part><PartNumber>1</PartNumber><ETag>&quot;p1&quot;</ETag></Part>"),
            std::string::npos);
}

TEST(S3Store, ListingFollowsContinuationTokens) {
  auto page = [](std::string keys, std::string tail) {
    return http_response("200 OK", "<ListBucketResult>" + keys + tail + "</ListBucketResult>");
  };
  auto item = [](std::string key) {
    return "<Contents><Key>" + key + "</Key><Size>1</Size><LastModified>2020-01-01T00:00:00Z</LastModified></Contents>";
  };
  ScriptedServer server({
      page(item("dir/a") + item("dir/b"), "<IsTruncated>true</IsTruncated><NextContinuationToken>t+1/=</NextContinuationToken>"),
      page(item("dir/c") + item("dir//bad"), "<IsTruncated>false</IsTruncated>"),
  });
  auto store = store_for(server.endpoint());
  auto listed = store->list_all(P("dir"), P("dir/0"));
  ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 3u);  // the invalid key is no object of ours
  EXPECT_EQ((*listed)[2].location.str(), "dir/c");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("GET /bucket?list-type=2&prefix=dir%2F&start-after=dir%2F0 ")) << requests[0];
  EXPECT_TRUE(requests[1].starts_with("GET /bucket?continuation-token=t%2B1%2F%3D&list-type=2&prefix=dir%2F "))
      << requests[1];
}

TEST(S3Store, ListingsSkipAnEmptyKey) {
  std::string body =
      "<ListBucketResult><Contents><Key></Key><Size>1</Size><LastModified>2020-01-01T00:00:00Z</LastModified>"
      "</Contents><Contents><Key>k</Key><Size>1</Size><LastModified>2020-01-01T00:00:00Z</LastModified>"
      "</Contents><CommonPrefixes><Prefix>/</Prefix></CommonPrefixes>"
      "<CommonPrefixes><Prefix>p/</Prefix></CommonPrefixes></ListBucketResult>";
  ScriptedServer server({http_response("200 OK", body)});
  auto store = store_for(server.endpoint());
  auto listed = store->list_all(Path());
  ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].location.str(), "k");
  auto delimited = store->list_with_delimiter(Path());
  ASSERT_TRUE(delimited.has_value()) << delimited.error().to_string();
  ASSERT_EQ(delimited->objects.size(), 1u);
  EXPECT_EQ(delimited->objects[0].location.str(), "k");
  ASSERT_EQ(delimited->common_prefixes.size(), 1u);
  EXPECT_EQ(delimited->common_prefixes[0].str(), "p");
}

TEST(S3Store, ListingWhoseTokenNeverAdvancesFails) {
  ScriptedServer server({http_response(
      "200 OK", "<ListBucketResult><Contents><Key>k</Key><Size>1</Size><LastModified>2020-01-01T00:00:00Z"
                "</LastModified></Contents><IsTruncated>true</IsTruncated>"
                "<NextContinuationToken>same</NextContinuationToken></ListBucketResult>")});
  auto store = store_for(server.endpoint());
  auto stream = store->list(Path(), std::nullopt);
  std::optional<Error> error;
  for (int i = 0; i < 10 && !error; ++i) {
    auto item = stream->next();
    if (!item) error = item.error();
  }
  ASSERT_TRUE(error.has_value()) << "the listing went on";
  EXPECT_EQ(error->kind(), ErrorKind::Generic);
  EXPECT_NE(error->message().find("did not advance"), std::string::npos) << error->to_string();
  auto delimited = store->list_with_delimiter(Path());
  ASSERT_FALSE(delimited.has_value());
  EXPECT_NE(delimited.error().message().find("did not advance"), std::string::npos);
}

TEST(S3Store, ETagsWithLineBreaksAreRefusedUnsent) {
  ScriptedServer server({http_response("200 OK", "", "ETag: \"e1\"\r\n")});
  auto store = store_for(server.endpoint());
  PutOptions update;
  update.mode = PutMode::update({"\"e1\"\r\nX-Injected: 1", std::nullopt});
  auto put = store->put(P("k"), Bytes::from_string("x"), update);
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().kind(), ErrorKind::NotSupported) << put.error().to_string();
  GetOptions get;
  get.if_none_match = "\"e1\"\nX-Injected: 1";
  auto got = store->get(P("k"), get);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::NotSupported) << got.error().to_string();
  EXPECT_TRUE(server.requests().empty());
}

TEST(S3Store, RequestsTimeOut) {
  ScriptedServer server({""});
  auto store = store_for(server.endpoint(), std::chrono::milliseconds(200));
  auto got = store->get(P("slow"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::Generic);
  EXPECT_NE(got.error().message().find("timed out"), std::string::npos) << got.error().to_string();
}

TEST(S3Store, UnreachableEndpointIsAnError) {
  int port;
  {
    ScriptedServer server({"x"});
    port = std::stoi(server.endpoint().substr(17));
  }
  auto store = store_for("http://127.0.0.1:" + std::to_string(port));
  auto got = store->get(P("x"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::Generic);
}

TEST(S3Store, OpenChecksTheConfiguration) {
  struct Case {
    const char* name;
    std::string endpoint;
    bool allow_http;
    std::string bucket;
  };
  const Case cases[] = {
      {"plain http not allowed", "http://127.0.0.1:9000", false, "b"},
      {"no scheme", "127.0.0.1:9000", true, "b"},
      {"other scheme", "ftp://host", true, "b"},
      {"no host", "https://", true, "b"},
      {"empty bucket", "https://host", true, ""},
      {"bucket with a slash", "https://host", true, "a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3Config config;
    config.bucket = c.bucket;
    config.endpoint = c.endpoint;
    config.allow_http = c.allow_http;
    EXPECT_FALSE(S3Store::open(config).has_value());
  }
  S3Config https;
  https.bucket = "b";
  https.endpoint = "https://s3.example.test";
  EXPECT_TRUE(S3Store::open(https).has_value());
}

TEST(S3Store, ConfigurationComesFromTheEnvironment) {
  ::setenv("AWS_ACCESS_KEY_ID", "env-key-id", 1);
  ::setenv("AWS_SECRET_ACCESS_KEY", "env-secret", 1);
  ::setenv("AWS_SESSION_TOKEN", "env-token", 1);
  ::setenv("AWS_REGION", "eu-central-1", 1);
  ::setenv("AWS_ENDPOINT_URL", "http://127.0.0.1:1", 1);
  auto config = S3Config::from_env("bucket", "", std::nullopt, true);
  ASSERT_TRUE(config.has_value()) << config.error().to_string();
  EXPECT_EQ(config->region, "eu-central-1");
  EXPECT_EQ(config->endpoint, "http://127.0.0.1:1");
  EXPECT_EQ(config->credentials.access_key_id, "env-key-id");
  EXPECT_EQ(config->credentials.secret_access_key, "env-secret");
  EXPECT_EQ(config->credentials.session_token, "env-token");
  // The caller's region and endpoint win over the environment.
  auto explicit_config = S3Config::from_env("bucket", "us-west-2", "https://other", false);
  EXPECT_EQ(explicit_config->region, "us-west-2");
  EXPECT_EQ(explicit_config->endpoint, "https://other");

  ::unsetenv("AWS_REGION");
  ::unsetenv("AWS_ENDPOINT_URL");
  ::unsetenv("AWS_SESSION_TOKEN");
  auto defaults = S3Config::from_env("bucket", "", std::nullopt, false);
  EXPECT_EQ(defaults->region, "us-east-1");
  EXPECT_EQ(defaults->endpoint, "https://s3.us-east-1.amazonaws.com");
  EXPECT_EQ(defaults->credentials.session_token, std::nullopt);

  ::unsetenv("AWS_SECRET_ACCESS_KEY");
  auto missing = S3Config::from_env("bucket", "", std::nullopt, false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Unauthenticated);
  EXPECT_EQ(missing.error().to_string().find("env-key-id"), std::string::npos);
  ::unsetenv("AWS_ACCESS_KEY_ID");
}

}  // namespace
}  // namespace quarn::objstore
