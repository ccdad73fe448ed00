// Block compression of the document store.
//
// none stores a block unchanged; lz4 stores the uncompressed length as u32
// little-endian, then the block in the LZ4 block format (one block, no frame
// header, no checksum). The footer names the compressor by id: 0 none, 1 lz4.
//
// Thread-safety: stateless functions.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "orvane/common/io_error.h"
#include "orvane/common/writer.h"
#include "orvane/index/index_meta.h"

namespace orvane {

// The reading side of a `Compressor`, named by the footer.
enum class Decompressor : std::uint8_t { None, Lz4 };

std::string_view to_string(Decompressor decompressor);
std::uint8_t compressor_id(Decompressor decompressor);
// An unknown id is InvalidData "unknown doc store compressor id {}".
IoResult<Decompressor> decompressor_from_id(std::uint8_t id);
Decompressor to_decompressor(Compressor compressor);

inline constexpr std::string_view kNotCompletelyDecompressed =
    "doc store block not completely decompressed, data corruption";

// Replaces `out` with the stored form of `block`; a compressor failure is
// InvalidData with the compressor's message.
IoResult<void> compress_block(Compressor compressor, ByteView block, std::vector<std::uint8_t>& out);

// The uncompressed block of a stored form. lz4: fewer than 4 bytes, a length
// prefix that the compressed bytes could never expand to, or a decoding
// failure is InvalidData; a decoded length other than the prefix is
// InvalidData "doc store block not completely decompressed, data corruption".
IoResult<std::vector<std::uint8_t>> decompress_block(Decompressor decompressor, ByteView stored);

}  // namespace orvane
