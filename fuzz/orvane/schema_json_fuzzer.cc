// meta.json schema text from outside. Any answer is fine except a crash or
// a program fault (a field named twice included); a schema that reads
// writes back to a text that reads as an equal schema and writes the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvane/schema/schema_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto schema = orvane::schema_from_json(text);
  if (!schema) return 0;
  const std::string written = orvane::schema_to_json(*schema);
  auto again = orvane::schema_from_json(written);
  if (!again || !(*again == *schema) || orvane::schema_to_json(*again) != written) std::abort();
  return 0;
}
