// Signatures checked against the worked examples of AWS's SigV4 documentation
// for S3 (credentials AKIAIOSFODNN7EXAMPLE, 24 May 2013). sigv4_oracle.py
// recomputes the same four with Python's standard library.

#include "objstore/s3_signer.h"

#include <gtest/gtest.h>

namespace quarn::objstore {
namespace {

constexpr std::string_view kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

const Credentials kExample{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", std::nullopt};

base::SystemTime example_time() {
  using namespace std::chrono;
  return base::SystemTime(sys_days(year(2013) / May / 24));
}

std::string header(const SignableRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return "";
}

TEST(S3Signer, MatchesTheDocumentedExamples) {
  struct Case {
    const char* name;
    SignableRequest request;
    const char* signed_headers;
    const char* signature;
  };
  std::string put_hash = sha256_hex(base::as_bytes("Welcome to Amazon S3."));
  const Case cases[] = {
      {"GET object with a range",
       {"GET", "/test.txt", {}, {{"Host", "examplebucket.s3.amazonaws.com"}, {"Range", "bytes=0-9"}}, std::string(kEmptyHash)},
       "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"PUT object",
       {"PUT", "/test%24file.text", {},
        {{"Host", "examplebucket.s3.amazonaws.com"}, {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
         {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
        put_hash},
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"GET bucket lifecycle",
       {"GET", "/", {{"lifecycle", ""}}, {{"Host", "examplebucket.s3.amazonaws.com"}}, std::string(kEmptyHash)},
       "host;x-amz-content-sha256;x-amz-date",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"GET bucket listing",
       {"GET", "/", {{"prefix", "J"}, {"max-keys", "2"}}, {{"Host", "examplebucket.s3.amazonaws.com"}},
        std::string(kEmptyHash)},
       "host;x-amz-content-sha256;x-amz-date",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    sign_request(c.request, kExample, "us-east-1", "s3", example_time());
    EXPECT_EQ(header(c.request, "x-amz-date"), "20130524T000000Z");
    EXPECT_EQ(header(c.request, "Authorization"),
              std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                          "SignedHeaders=") +
                  c.signed_headers + ", Signature=" + c.signature);
  }
}

TEST(S3Signer, CanonicalRequestOfTheRangedGet) {
  SignableRequest request{"GET", "/test.txt", {}, {{"Host", "examplebucket.s3.amazonaws.com"}, {"Range", "bytes=0-9"}},
                          std::string(kEmptyHash)};
  request.headers.emplace_back("x-amz-content-sha256", std::string(kEmptyHash));
  request.headers.emplace_back("x-amz-date", "20130524T000000Z");
  EXPECT_EQ(canonical_request(request),
            "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
            "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "x-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(S3Signer, SessionTokenIsSignedAndSecretNeverAppears) {
  Credentials credentials{"AKID", "very-secret-key", "session-token-value"};
  SignableRequest request{"GET", "/b/k", {}, {{"host", "h"}}, std::string(kEmptyHash)};
  sign_request(request, credentials, "eu-west-1", "s3", example_time());
  EXPECT_EQ(header(request, "x-amz-security-token"), "session-token-value");
  std::string authorization = header(request, "Authorization");
  EXPECT_NE(authorization.find("x-amz-security-token"), std::string::npos);
  EXPECT_NE(authorization.find("/eu-west-1/s3/"), std::string::npos);
  for (const auto& [name, value] : request.headers) EXPECT_EQ(value.find("very-secret-key"), std::string::npos);
}

TEST(S3Signer, EncodesLikeTheCanonicalForm) {
  EXPECT_EQ(uri_encode("a b/c~d_e.f-g", true), "a%20b/c~d_e.f-g");
  EXPECT_EQ(uri_encode("a/b", false), "a%2Fb");
  EXPECT_EQ(uri_encode("\xc3\xbc+*=&", true), "%C3%BC%2B%2A%3D%26");
  EXPECT_EQ(canonical_query({{"prefix", "a/b c"}, {"list-type", "2"}, {"uploads", ""}}),
            "list-type=2&prefix=a%2Fb%20c&uploads=");
  EXPECT_EQ(sha256_hex(base::as_bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace quarn::objstore
