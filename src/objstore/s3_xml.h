// Reading S3's answers: the XML documents of listings, multipart uploads and
// errors, and the dates in them and in headers. Every reader takes bytes from
// the network and answers a message (never a crash) when they are malformed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"

namespace quarn::objstore::s3 {

struct ErrorDocument {
  std::string code;
  std::string message;
};

struct ListedObject {
  std::string key;
  std::uint64_t size = 0;
  std::optional<std::string> e_tag;
  base::SystemTime last_modified{};
};

struct ListPage {
  std::vector<ListedObject> objects;
  std::vector<std::string> common_prefixes;
  bool is_truncated = false;
  std::optional<std::string> next_continuation_token;
};

// The code and message of an <Error> document; nothing when `body` is none.
std::optional<ErrorDocument> parse_error_document(std::string_view body);
// A ListObjectsV2 answer.
std::expected<ListPage, std::string> parse_list_page(std::string_view body);
// The upload id of a CreateMultipartUpload answer.
std::expected<std::string, std::string> parse_upload_id(std::string_view body);
// The e-tag of a CompleteMultipartUpload answer (which may be an error
// document even with status 200).
std::expected<std::optional<std::string>, std::string> parse_complete_result(std::string_view body);

// "2009-10-12T17:50:30.000Z" (fraction optional).
std::expected<base::SystemTime, std::string> parse_iso8601(std::string_view text);
// "Wed, 21 Oct 2015 07:28:00 GMT".
std::expected<base::SystemTime, std::string> parse_http_date(std::string_view text);
// A decimal u64 without sign, spaces or overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace quarn::objstore::s3
