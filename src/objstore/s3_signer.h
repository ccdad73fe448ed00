// AWS Signature Version 4 for S3 requests, on OpenSSL's SHA-256 and HMAC.
//
// Secrets never leave this signer except as the signature itself; the
// credentials type has no printed form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"

namespace quarn::objstore {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
};

// A request as it will be sent, before signing.
struct SignableRequest {
  std::string method;
  // The encoded path as sent, e.g. "/bucket/a%20b".
  std::string canonical_uri;
  // Query parameters, neither name nor value encoded.
  std::vector<std::pair<std::string, std::string>> query;
  // Headers as sent; "host" must be among them.
  std::vector<std::pair<std::string, std::string>> headers;
  // Lower-case hex SHA-256 of the body.
  std::string payload_hash;
};

// Lower-case hex SHA-256.
std::string sha256_hex(base::ByteView data);
// Percent-encodes every byte but A-Z, a-z, 0-9, '-', '_', '.', '~' (and '/'
// when `keep_slash`), with upper-case hex digits.
std::string uri_encode(std::string_view text, bool keep_slash);
// The query string as sent and as signed: encoded pairs sorted by name.
std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& query);

std::string canonical_request(const SignableRequest& request);
std::string string_to_sign(const SignableRequest& request, std::string_view amz_date, std::string_view scope);

// Adds the headers x-amz-date, x-amz-content-sha256, x-amz-security-token
// (with a session token) and Authorization to `request`.
void sign_request(SignableRequest& request, const Credentials& credentials, std::string_view region,
                  std::string_view service, base::SystemTime now);

// "20130524T000000Z"
std::string amz_date(base::SystemTime time);

}  // namespace quarn::objstore
