#include "voreldb/cache/disk_region.h"

#include <fmt/format.h>

#include <cstring>

#include "base/crc32.h"
#include "base/endian.h"

namespace voreldb::disk_region {

using quarn::base::ByteView;
using quarn::base::ByteWriter;

namespace {

constexpr std::string_view kMagic = "QRNHYBRG";
constexpr std::string_view kPrefix = "region-";

std::uint32_t frame_crc(ByteView lengths, ByteView key, ByteView value) {
  quarn::base::Crc32 crc;
  crc.update(lengths);
  crc.update(key);
  crc.update(value);
  return crc.value();
}

}  // namespace

std::string file_name(std::uint64_t sequence) { return fmt::format("{}{:016x}", kPrefix, sequence); }

std::optional<std::uint64_t> parse_file_name(std::string_view name) {
  if (name.size() != kPrefix.size() + 16 || !name.starts_with(kPrefix)) return std::nullopt;
  std::uint64_t sequence = 0;
  for (const char c : name.substr(kPrefix.size())) {
    std::uint64_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint64_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    sequence = sequence << 4 | digit;
  }
  return sequence;
}

void write_header(std::uint64_t sequence, std::uint32_t region_size, ByteWriter& out) {
  const std::size_t start = out.size();
  out.put_bytes(quarn::base::as_bytes(kMagic));
  out.put_le<std::uint64_t>(sequence);
  out.put_le<std::uint32_t>(region_size);
  out.put_le<std::uint32_t>(quarn::base::crc32(out.view().subspan(start, 20)));
}

bool header_matches(ByteView bytes, std::uint64_t sequence, std::uint32_t region_size) {
  if (bytes.size() < kHeaderSize) return false;
  if (std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) return false;
  if (quarn::base::load_le<std::uint32_t>(bytes.data() + 20) != quarn::base::crc32(bytes.first(20))) return false;
  return quarn::base::load_le<std::uint64_t>(bytes.data() + 8) == sequence &&
         quarn::base::load_le<std::uint32_t>(bytes.data() + 16) == region_size;
}

std::uint64_t frame_size(std::size_t key_length, std::size_t value_length) {
  return kFrameHeaderSize + static_cast<std::uint64_t>(key_length) + static_cast<std::uint64_t>(value_length);
}

void write_frame(ByteView key, ByteView value, ByteWriter& out) {
  std::uint8_t lengths[8];
  quarn::base::store_le<std::uint32_t>(lengths, static_cast<std::uint32_t>(key.size()));
  quarn::base::store_le<std::uint32_t>(lengths + 4, static_cast<std::uint32_t>(value.size()));
  out.put_bytes(lengths);
  out.put_le<std::uint32_t>(frame_crc(lengths, key, value));
  out.put_bytes(key);
  out.put_bytes(value);
}

std::optional<Frame> read_frame(ByteView bytes) {
  if (bytes.size() < kFrameHeaderSize) return std::nullopt;
  const auto key_length = quarn::base::load_le<std::uint32_t>(bytes.data());
  const auto value_length = quarn::base::load_le<std::uint32_t>(bytes.data() + 4);
  if (key_length == 0 || key_length > kMaxKeyLength) return std::nullopt;
  if (frame_size(key_length, value_length) > bytes.size()) return std::nullopt;
  const ByteView key = bytes.subspan(kFrameHeaderSize, key_length);
  const ByteView value = bytes.subspan(kFrameHeaderSize + key_length, value_length);
  if (quarn::base::load_le<std::uint32_t>(bytes.data() + 8) != frame_crc(bytes.first(8), key, value)) {
    return std::nullopt;
  }
  return Frame{key, value};
}

Scan scan(ByteView region) {
  Scan out{{}, kHeaderSize};
  while (out.end < region.size()) {
    const ByteView rest = region.subspan(out.end);
    auto frame = read_frame(rest);
    if (!frame) break;
    const std::uint64_t size = frame_size(frame->key.size(), frame->value.size());
    out.frames.push_back({out.end, size, frame->key});
    out.end += size;
  }
  return out;
}

}  // namespace voreldb::disk_region
