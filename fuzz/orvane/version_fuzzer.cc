// JSON text from outside read as a Version and as a footer record. Any
// answer is fine except a crash or a program fault; a Version that reads
// writes back to a text that reads as the same Version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/read.h"
#include "orvane/directory/footer.h"
#include "orvane/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto version = orvane::version_from_json(text)) {
    auto again = orvane::version_from_json(version->to_json());
    if (!again || !(*again == *version)) std::abort();
  }
  (void)quarn::json::read_document(text, [](quarn::json::Reader& r) { return orvane::Footer::read(r); });
  return 0;
}
