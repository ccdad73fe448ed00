// The region files of the hybrid cache's disk tier.
//
// A region is a file of at most `region_size` bytes (a whole number of
// 64 KiB blocks) in the cache directory, named "region-" and its sequence
// number as 16 lower-case hex digits; a higher number is a newer region.
//
//   header  magic "QRNHYBRG" (8) | sequence u64 | region size u32 |
//           CRC-32 of the 20 bytes before it (u32)            24 bytes
//   frame   key length u32 | value length u32 | CRC-32 (u32) over the two
//           lengths, the key and the value | key | value
//
// All integers are little-endian. Key and value are the bytes of
// disk_entry_format.h. Frames follow each other without gaps; the first frame
// that is cut short or fails its checksum ends the region (a write torn by a
// crash).
//
// Thread-safety: pure functions over bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_writer.h"
#include "base/bytes.h"

namespace voreldb::disk_region {

inline constexpr std::uint64_t kBlockSize = 65'536;
inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::size_t kFrameHeaderSize = 12;
// Longer than any key this cache writes (58 bytes); a longer one is damage.
inline constexpr std::uint32_t kMaxKeyLength = 1024;

std::string file_name(std::uint64_t sequence);
// The sequence of a region's file name, none for any other name.
std::optional<std::uint64_t> parse_file_name(std::string_view name);

void write_header(std::uint64_t sequence, std::uint32_t region_size, quarn::base::ByteWriter& out);
// Whether `bytes` start with a region header of this sequence and size.
bool header_matches(quarn::base::ByteView bytes, std::uint64_t sequence, std::uint32_t region_size);

std::uint64_t frame_size(std::size_t key_length, std::size_t value_length);
void write_frame(quarn::base::ByteView key, quarn::base::ByteView value, quarn::base::ByteWriter& out);

struct Frame {
  quarn::base::ByteView key;
  quarn::base::ByteView value;
};
// Checks one whole frame: lengths within `bytes`, the key length bounded and
// the checksum; none when any of that fails.
std::optional<Frame> read_frame(quarn::base::ByteView bytes);

struct ScannedFrame {
  std::uint64_t offset;  // from the start of the region
  std::uint64_t size;    // of the whole frame
  quarn::base::ByteView key;
};
struct Scan {
  std::vector<ScannedFrame> frames;
  // Where the last whole frame ends: the next frame is written here.
  std::uint64_t end;
};
// Every whole, checksummed frame of a region's bytes (header included), up to
// the first that is not. REQUIRES: header_matches(bytes, ...) was checked.
Scan scan(quarn::base::ByteView region);

}  // namespace voreldb::disk_region
