// A component file from outside: the footer is extracted, its version
// checked and the payload verified against its checksum. Any answer is fine
// except a crash or a program fault; an extracted payload lies inside the
// file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "orvane/directory/footer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const orvane::FileSlice file(std::vector<std::uint8_t>(data, data + size));
  auto extracted = orvane::Footer::extract_footer(file);
  if (!extracted) return 0;
  if (extracted->second.num_bytes() + 8 > size) std::abort();
  (void)extracted->first.is_compatible();
  (void)orvane::verify_payload_crc(extracted->first, extracted->second);
  return 0;
}
