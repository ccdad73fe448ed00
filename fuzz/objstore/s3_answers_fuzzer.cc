// Feeds arbitrary bytes to every reader of S3 answers and to path
// validation: each must answer a value or an error, never crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "objstore/path.h"
#include "objstore/s3_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarn::objstore;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)s3::parse_list_page(text);
  (void)s3::parse_error_document(text);
  (void)s3::parse_upload_id(text);
  (void)s3::parse_complete_result(text);
  (void)s3::parse_iso8601(text);
  (void)s3::parse_http_date(text);
  (void)s3::parse_u64(text);
  if (auto path = Path::parse(text)) {
    (void)path->segments();
    (void)path->extension();
  }
  return 0;
}
