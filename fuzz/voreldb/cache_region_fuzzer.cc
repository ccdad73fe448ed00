// Region files of the hybrid cache's disk tier from outside: the input, behind
// a valid region header, is scanned the way the cache rebuilds its index at
// open, and every frame found is decoded like a lookup would. The raw input
// is also checked as a header. Any answer is fine except a crash or a program
// fault.
#include <cstddef>
#include <cstdint>

#include "base/byte_writer.h"
#include "base/logging.h"
#include "voreldb/cache/disk_entry_format.h"
#include "voreldb/cache/disk_region.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    quarn::base::set_default_log_level(spdlog::level::off);
    return true;
  }();
  (void)quiet;
  namespace region = voreldb::disk_region;
  (void)region::header_matches({data, size}, 0, region::kBlockSize);

  quarn::base::ByteWriter out;
  region::write_header(0, region::kBlockSize, out);
  out.put_bytes({data, size});
  const quarn::base::Bytes bytes(std::move(out).take());
  const region::Scan scan = region::scan(bytes.view());
  if (scan.end > bytes.size()) __builtin_trap();
  std::uint64_t expected = region::kHeaderSize;
  for (const auto& frame : scan.frames) {
    if (frame.offset != expected || frame.offset + frame.size > bytes.size()) __builtin_trap();
    expected += frame.size;
    auto whole = region::read_frame(bytes.view().subspan(frame.offset, frame.size));
    if (!whole) __builtin_trap();
    (void)voreldb::decode_key(whole->key);
    const std::size_t value_at = frame.offset + region::kFrameHeaderSize + whole->key.size();
    (void)voreldb::decode_cached_entry(bytes.slice(value_at, whole->value.size()));
  }
  if (expected != scan.end) __builtin_trap();
  return 0;
}
