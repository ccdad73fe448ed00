// Head files of the local object cache, as read back from disk. A head that
// parses must give its metadata (or a clear error), write again as JSON and
// read back equal. Any answer is fine except a crash or a program fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/program_fault.h"
#include "voreldb/cached_object_store/head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto head = voreldb::LocalCacheHead::parse(bytes);
  if (!head) return 0;
  (void)head->meta();
  if (auto time = voreldb::parse_rfc3339(head->last_modified)) {
    if (voreldb::parse_rfc3339(voreldb::format_rfc3339(*time)) != time) {
      quarn::base::program_fault("a parsed time does not survive formatting");
    }
  }
  auto json = head->to_json();
  if (!json) return 0;
  auto again = voreldb::LocalCacheHead::parse(*json);
  if (!again || !(*again == *head)) quarn::base::program_fault("a head does not read back what it wrote");
  return 0;
}
