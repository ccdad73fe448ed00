// A composite payload from outside: its directory is read and every sub-file
// it names is read back. Any answer is fine except a crash or a program
// fault (a slice outside the payload would be one).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvane/directory/composite_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const orvane::FileSlice payload(std::vector<std::uint8_t>(data, data + size));
  auto file = orvane::CompositeFile::open(payload);
  if (!file) return 0;
  for (const orvane::FileAddr& addr : file->addrs()) {
    auto slice = file->open_read_with_idx(addr.field, addr.index);
    if (slice) (void)slice->read_bytes();
  }
  return 0;
}
