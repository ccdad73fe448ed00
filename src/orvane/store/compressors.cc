#include "orvane/store/compressors.h"

#include <lz4.h>

#include <fmt/format.h>

#include "base/endian.h"

namespace orvane {

std::string_view to_string(Decompressor decompressor) { return decompressor == Decompressor::None ? "none" : "lz4"; }

std::uint8_t compressor_id(Decompressor decompressor) { return decompressor == Decompressor::None ? 0 : 1; }

IoResult<Decompressor> decompressor_from_id(std::uint8_t id) {
  if (id == 0) return Decompressor::None;
  if (id == 1) return Decompressor::Lz4;
  return invalid_data(fmt::format("unknown doc store compressor id {}", id));
}

Decompressor to_decompressor(Compressor compressor) {
  return compressor == Compressor::None ? Decompressor::None : Decompressor::Lz4;
}

IoResult<void> compress_block(Compressor compressor, ByteView block, std::vector<std::uint8_t>& out) {
  out.clear();
  if (compressor == Compressor::None) {
    out.assign(block.begin(), block.end());
    return {};
  }
  if (block.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) {
    return invalid_data(fmt::format("lz4: block of {} bytes is above the largest input", block.size()));
  }
  const int input_len = static_cast<int>(block.size());
  const int bound = LZ4_compressBound(input_len);
  out.resize(4 + static_cast<std::size_t>(bound));
  const int written = LZ4_compress_default(reinterpret_cast<const char*>(block.data()),
                                           reinterpret_cast<char*>(out.data() + 4), input_len, bound);
  if (written <= 0) return invalid_data("lz4: block compression failed");
  quarn::base::store_le<std::uint32_t>(out.data(), static_cast<std::uint32_t>(block.size()));
  out.resize(4 + static_cast<std::size_t>(written));
  return {};
}

IoResult<std::vector<std::uint8_t>> decompress_block(Decompressor decompressor, ByteView stored) {
  if (decompressor == Decompressor::None) return std::vector<std::uint8_t>(stored.begin(), stored.end());
  if (stored.size() < 4) return invalid_data("lz4: block shorter than its length prefix");
  const std::uint32_t length = quarn::base::load_le<std::uint32_t>(stored.data());
  const ByteView compressed = stored.subspan(4);
  // One LZ4 byte expands to at most 255 bytes: a larger prefix cannot be
  // honest, and is refused before sizing the buffer for it.
  if (length / 255 > compressed.size() + 16 || length > static_cast<std::uint32_t>(LZ4_MAX_INPUT_SIZE) ||
      compressed.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) {
    return invalid_data(std::string(kNotCompletelyDecompressed));
  }
  std::vector<std::uint8_t> out(length);
  const int decoded = LZ4_decompress_safe(reinterpret_cast<const char*>(compressed.data()),
                                          reinterpret_cast<char*>(out.data()), static_cast<int>(compressed.size()),
                                          static_cast<int>(length));
  if (decoded < 0) return invalid_data(fmt::format("lz4: malformed block (decoder error {})", decoded));
  if (static_cast<std::uint32_t>(decoded) != length) return invalid_data(std::string(kNotCompletelyDecompressed));
  return out;
}

}  // namespace orvane
