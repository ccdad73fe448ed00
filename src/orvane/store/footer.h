// The 28-byte footer of a document store:
//
//   u32 version (2 written, 1 and 2 read) | u64 skip index offset |
//   u8 compressor id (0 none, 1 lz4) | 15 reserved zero bytes
//
// Thread-safety: a value type.
#pragma once

#include <cstdint>
#include <utility>

#include "orvane/common/binary.h"
#include "orvane/common/file_slice.h"
#include "orvane/store/compressors.h"

namespace orvane {

struct DocStoreFooter {
  static constexpr std::size_t kSizeInBytes = 28;
  static constexpr std::uint32_t kVersion = 2;

  std::uint32_t doc_store_version = kVersion;
  std::uint64_t offset = 0;  // skip index offset: the length of the block area
  Decompressor decompressor = Decompressor::None;

  // The footer and the file without its last 28 bytes. Shorter than 28
  // bytes: UnexpectedEof "File corrupted. The file is smaller than
  // Footer::SIZE_IN_BYTES (len={})."; a version other than 1 and 2:
  // InvalidData "Invalid doc store version {}"; an unknown compressor id:
  // InvalidData.
  static IoResult<std::pair<DocStoreFooter, FileSlice>> extract_footer(const FileSlice& file);

  friend bool operator==(const DocStoreFooter&, const DocStoreFooter&) = default;
};

template <>
struct BinarySerializable<DocStoreFooter> {
  static IoResult<void> serialize(const DocStoreFooter& footer, Write& writer);
  static IoResult<DocStoreFooter> deserialize(ByteReader& reader);
  static std::uint64_t num_bytes(const DocStoreFooter&) { return DocStoreFooter::kSizeInBytes; }
};

}  // namespace orvane
