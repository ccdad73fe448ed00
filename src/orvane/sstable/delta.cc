#include "orvane/sstable/delta.h"

#include <zstd.h>

#include <algorithm>
#include <memory>

#include "base/endian.h"
#include "base/try.h"
#include "base/varint.h"

namespace orvane::sstable {

namespace vint {

std::size_t serialize(std::uint64_t value, std::span<std::uint8_t, 10> buffer) {
  return quarn::base::encode_uleb128(value, buffer);
}

void serialize_into_vec(std::uint64_t value, std::vector<std::uint8_t>& out) {
  std::uint8_t buffer[10];
  const std::size_t len = serialize(value, buffer);
  out.insert(out.end(), buffer, buffer + len);
}

IoResult<std::uint64_t> deserialize(ByteView data, std::size_t& offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; offset < data.size(); ++i) {
    if (i == 10) return invalid_data("SSTable corruption: varint longer than 10 bytes");
    const std::uint8_t byte = data[offset++];
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) break;
  }
  return value;
}

}  // namespace vint

std::size_t common_prefix_len(ByteView a, ByteView b) {
  return static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first -
                                  a.begin());
}

void write_key_entry(std::size_t shared, ByteView suffix, std::vector<std::uint8_t>& out) {
  if (shared < 16 && suffix.size() < 16) {
    out.push_back(static_cast<std::uint8_t>(suffix.size() * 16 + shared));
  } else {
    out.push_back(1);
    vint::serialize_into_vec(shared, out);
    vint::serialize_into_vec(suffix.size(), out);
  }
  out.insert(out.end(), suffix.begin(), suffix.end());
}

namespace {

IoError zstd_error(std::size_t code) { return IoError(IoErrorKind::Other, ZSTD_getErrorName(code)); }

struct CCtxDeleter {
  void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};
struct DCtxDeleter {
  void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};

IoResult<void> write_header(std::size_t len, std::uint8_t flag, Write& out) {
  std::uint8_t header[5];
  quarn::base::store_le<std::uint32_t>(header, static_cast<std::uint32_t>(len + 1));
  header[4] = flag;
  return out.write_all(ByteView(header, sizeof(header)));
}

// Decompresses `frame` into `out`, growing it as the frame decodes, never
// past kMaxBlockContent: the declared size is not trusted.
IoResult<void> decompress(ByteView frame, std::vector<std::uint8_t>& out) {
  // One context per thread: creating one costs more than decoding a block.
  thread_local std::unique_ptr<ZSTD_DCtx, DCtxDeleter> ctx(ZSTD_createDCtx());
  if (!ctx) return std::unexpected(IoError(IoErrorKind::Other, "failed to create a zstd decompression context"));
  ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_only);
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  std::size_t produced = 0;
  out.resize(std::min(kMaxBlockContent, std::max<std::size_t>(4 * frame.size(), 4096)));
  std::size_t last = 1;
  while (true) {
    ZSTD_outBuffer buf{out.data(), out.size(), produced};
    last = ZSTD_decompressStream(ctx.get(), &buf, &in);
    produced = buf.pos;
    if (ZSTD_isError(last)) {
      out.clear();
      return std::unexpected(IoError(IoErrorKind::InvalidData, ZSTD_getErrorName(last)));
    }
    if (in.pos == in.size && last == 0) break;
    if (produced < out.size()) {
      if (in.pos == in.size) {
        out.clear();
        return invalid_data("SSTable corruption: truncated zstd frame");
      }
      continue;
    }
    if (out.size() == kMaxBlockContent) {
      out.clear();
      return invalid_data("SSTable corruption: block decompresses past the limit");
    }
    out.resize(std::min(kMaxBlockContent, out.size() * 2));
  }
  out.resize(produced);
  return {};
}

}  // namespace

IoResult<void> write_block(ByteView content, std::vector<std::uint8_t>& scratch, Write& out) {
  if (content.size() > kCompressionThreshold) {
    std::unique_ptr<ZSTD_CCtx, CCtxDeleter> ctx(ZSTD_createCCtx());
    if (!ctx) return std::unexpected(IoError(IoErrorKind::Other, "failed to create a zstd compression context"));
    scratch.resize(ZSTD_compressBound(content.size()));
    const std::size_t len =
        ZSTD_compressCCtx(ctx.get(), scratch.data(), scratch.size(), content.data(), content.size(), kZstdLevel);
    if (ZSTD_isError(len)) return std::unexpected(zstd_error(len));
    if (len < content.size()) {
      if (auto r = write_header(len, 1, out); !r) return r;
      return out.write_all(ByteView(scratch.data(), len));
    }
  }
  if (auto r = write_header(content.size(), 0, out); !r) return r;
  return out.write_all(content);
}

BlockReader BlockReader::from_multiple_blocks(std::vector<OwnedBytes> chunks) {
  std::reverse(chunks.begin(), chunks.end());
  BlockReader reader(OwnedBytes::empty());
  if (!chunks.empty()) {
    reader.chunk_ = std::move(chunks.back());
    chunks.pop_back();
  }
  reader.remaining_ = std::move(chunks);
  return reader;
}

IoResult<bool> BlockReader::read_block() {
  offset_ = 0;
  block_.clear();
  while (chunk_.len() == 0) {
    if (remaining_.empty()) return false;
    chunk_ = std::move(remaining_.back());
    remaining_.pop_back();
  }
  if (chunk_.len() < 4) return unexpected_eof(std::string(kFailedToReadBlockLen));
  const std::uint32_t len = quarn::base::load_le<std::uint32_t>(chunk_.data());
  chunk_.advance(4);
  if (len <= 1) return false;
  const std::size_t n = len - 1;
  if (chunk_.len() < 1 + static_cast<std::size_t>(n)) return unexpected_eof(std::string(kFailedToReadBlockContent));
  const std::uint8_t flag = chunk_[0];
  chunk_.advance(1);
  ByteView content(chunk_.data(), n);
  if (flag == 1) {
    auto r = decompress(content, block_);
    if (!r) return std::unexpected(std::move(r).error());
  } else {
    block_.assign(content.begin(), content.end());
  }
  chunk_.advance(n);
  return true;
}

IoResult<std::pair<std::size_t, std::size_t>> read_key_header(BlockReader& reader) {
  const std::uint8_t header = reader.buffer()[reader.offset()];
  reader.advance(1);
  std::uint64_t shared = header & 0x0F;
  std::uint64_t suffix = header >> 4;
  if (header == 1) {
    shared = QUARN_TRY(reader.deserialize_u64());
    suffix = QUARN_TRY(reader.deserialize_u64());
  }
  if (suffix > reader.buffer().size() - reader.offset()) {
    return invalid_data("SSTable corruption: key suffix runs past the block");
  }
  return std::pair<std::size_t, std::size_t>(shared, suffix);
}

std::unexpected<IoError> more_keys_than_values() {
  return invalid_data("SSTable corruption: a block has more keys than values");
}

}  // namespace orvane::sstable
