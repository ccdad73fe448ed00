// ".managed.json" from outside. Any answer is fine except a crash or a
// program fault; every name kept is one plain file name of the folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "orvane/directory/managed_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto paths = orvane::read_managed_paths(quarn::base::ByteView(data, size));
  if (!paths) return 0;
  for (const std::string& path : *paths) {
    if (!orvane::check_file_name(path)) std::abort();
  }
  return 0;
}
