// A table's block index: one `BlockMeta` (offset, first key) per data block,
// stored as the FlatBuffers table `SsTableIndex`.
//
// `SsTableIndexOwned` holds index bytes that passed verification once and
// reads them in place afterwards; it is shared by reference count between
// readers and the block cache.
//
// Thread-safety: immutable; safe for concurrent access.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "base/bytes.h"
#include "voreldb/error.h"
#include "voreldb/format/fbs/sst_generated.h"

namespace voreldb {

class SsTableIndexOwned {
 public:
  // Verifies `bytes` as an `SsTableIndex` (depth 64, 10^9 tables, below 2^31
  // bytes); InvalidFlatbuffer otherwise.
  static std::expected<SsTableIndexOwned, VorelDBError> create(const quarn::base::Bytes& bytes);

  const fbs::SsTableIndex& borrow() const { return *root_; }
  const quarn::base::Bytes& bytes() const { return bytes_; }

  // Number of blocks.
  std::size_t partitions() const { return root_->block_meta()->size(); }
  // The index key of block i; i past the end is a program fault.
  quarn::base::ByteView partition_first_key(std::size_t i) const;
  // The byte offset of block i; i past the end is a program fault.
  std::uint64_t block_offset(std::size_t i) const;

 private:
  SsTableIndexOwned(quarn::base::Bytes bytes, const fbs::SsTableIndex* root) : bytes_(std::move(bytes)), root_(root) {}

  quarn::base::Bytes bytes_;
  const fbs::SsTableIndex* root_;
};

using SharedSsTableIndex = std::shared_ptr<const SsTableIndexOwned>;

// Writes one `BlockMeta` (offset left out when 0) into `builder`; the key
// vector was written before.
flatbuffers::Offset<fbs::BlockMeta> create_block_meta(flatbuffers::FlatBufferBuilder& builder, std::uint64_t offset,
                                                      flatbuffers::Offset<flatbuffers::Vector<std::uint8_t>> first_key);

}  // namespace voreldb
